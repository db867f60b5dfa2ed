# The panel pages' tabs drawn as flat buttons.
tgf_add_gtest(test_flat_tabs GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flat_tabs_test.cpp
  LIBS tgf_main
  LABELS gui)
