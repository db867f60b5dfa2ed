# The program as a service (no window) against simulated meters.
tgf_add_gtest(test_headless
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_test.cpp
  LIBS tgfsim_lib tgf_platform pcomm tgf_mqtt_test_support
  LABELS e2e
  TIMEOUT 120)
add_dependencies(test_headless tgfmon)
