# The time of day under the locales an operator may run (generated if missing).
tgf_add_gtest(test_time_of_day
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_of_day_test.cpp
  LIBS tgf_platform
  LABELS unit)
