# The 总览 page: sorting, filtering and searching what the window's feed gave
# it, rows repainted only where they changed, a double-click to the panel.
tgf_add_gtest(tgf_overview_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overview_test.cpp
  LIBS tgf_main tgf_overview Qt6::Test
  LABELS gui)
