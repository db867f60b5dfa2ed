# Window titles as the window system shows them, under a virtual X server the
# test starts itself (so not on the offscreen platform).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TGF_XCB REQUIRED IMPORTED_TARGET xcb)
tgf_add_gtest(test_titles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/titles_test.cpp
  LIBS tgf_main PkgConfig::TGF_XCB
  LABELS gui)
