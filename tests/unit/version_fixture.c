/* Body of the small shared libraries that carry test version information. */
int tgf_version_fixture(void) { return 1; }
