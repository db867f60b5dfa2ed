# The panel grid, the port list rows and the general number format.
tgf_add_gtest(tgf_display_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_test.cpp
  LIBS tgf_main
  LABELS gui)
