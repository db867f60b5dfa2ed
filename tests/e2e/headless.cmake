# The program as a service (no window) against simulated meters.
tgf_add_gtest(test_headless
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_test.cpp
  LIBS tgfsim_lib tgf_platform pcomm tgf_history tgf_mqtt_test_support
  LABELS e2e
  TIMEOUT 120)
add_dependencies(test_headless tgfmon)


# The window ended by a signal ends in order.
if(TGF_GUI)
tgf_add_gtest(test_window_end
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_end_test.cpp
  LIBS tgfsim_lib tgf_platform tgf_history tgf_mqtt_test_support pcomm
  LABELS e2e
  TIMEOUT 180)
add_dependencies(test_window_end tgfmon)
endif()
