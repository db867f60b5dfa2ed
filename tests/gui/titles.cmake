# Window titles as the window system shows them, under a virtual X server the
# test starts itself (so not on the offscreen platform).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TGF_XCB IMPORTED_TARGET xcb)
if(TGF_XCB_FOUND)
  tgf_add_gtest(test_titles
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/titles_test.cpp
    LIBS tgf_main PkgConfig::TGF_XCB
    LABELS gui)
else()
  message(WARNING "libxcb headers missing (Debian package libxcb1-dev): the window title tests are left out")
endif()
