# The simulator's meter description: numbers and bytes it accepts or refuses.
tgf_add_gtest(test_tgfsim_options
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tgfsim_options_test.cpp
  LIBS tgfsim_lib
  LABELS unit)
