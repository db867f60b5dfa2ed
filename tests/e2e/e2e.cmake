# The whole window with the real libpcomm.so against simulated meters on
# pseudo-terminals.
tgf_add_gtest(test_e2e GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/safety_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/alarms_window_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/e2e_fixture.cpp
  LIBS tgf_main tgfsim_lib
  LABELS e2e
  TIMEOUT 120)
