# The acquisition core without a window, with the real libpcomm.so against
# simulated meters.
tgf_add_gtest(test_acquisition
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_test.cpp
  LIBS tgf_acquisition tgfsim_lib
  LABELS e2e
  TIMEOUT 120)
