# The port list's delegate that paints only the cells being repainted.
tgf_add_gtest(test_dirty_cells GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dirty_cells_test.cpp
  LIBS tgf_main
  LABELS gui)
