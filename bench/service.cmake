# bench_service: the built tgfmon --headless (beside it in the bin folder)
# polling simulated meters, with the history and the MQTT publisher off and on
# against a Mosquitto it starts; prints a table (not a test).
if(TARGET tgfmon AND TARGET tgf_mqtt_test_support)
  add_executable(bench_service ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp)
  target_link_libraries(bench_service PRIVATE tgfsim_lib tgf_mqtt_test_support)
  set_target_properties(bench_service PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  add_dependencies(bench_service tgfmon)
  # The baseline a plain script gives (variant "script").
  target_compile_definitions(bench_service PRIVATE TGF_PLAIN_POLLER="${CMAKE_CURRENT_LIST_DIR}/plain_poller.py")
endif()
