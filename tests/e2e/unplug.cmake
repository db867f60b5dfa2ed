# A meter unplugged and plugged in again a hundred times while the window polls
# it and three others; the driver's watcher while a meter is away.
tgf_add_gtest(test_unplug GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unplug_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_fixture.cpp
  LIBS tgf_main tgfsim_lib
  LABELS e2e
  TIMEOUT 180)
