# plant_publisher: simulated stations publishing to a broker (standalone, for
# the plant view's and the historian's benchmarks); bench_plant: the historian
# (tgfmon --headless with [plant]) at plant scale against a local Mosquitto.
if(TARGET tgf_publish AND TARGET tgf_alarm)
  add_executable(plant_publisher ${CMAKE_CURRENT_LIST_DIR}/plant_publisher.cpp)
  target_link_libraries(plant_publisher PRIVATE tgf_publish tgf_alarm)
  set_target_properties(plant_publisher PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endif()
if(TARGET tgfmon AND TARGET tgf_mqtt_test_support AND TARGET plant_publisher)
  find_package(SQLite3 REQUIRED)
  add_executable(bench_plant ${CMAKE_CURRENT_LIST_DIR}/plant_bench.cpp)
  target_link_libraries(bench_plant PRIVATE tgf_mqtt_test_support SQLite::SQLite3)
  set_target_properties(bench_plant PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  add_dependencies(bench_plant tgfmon plant_publisher)
endif()
# bench_plant_flood: the historian under floods a stranger on the broker can
# send (long numbers, many meters, many bad names, huge payloads), beside an
# older build of the program given with --before.
if(TARGET tgfmon AND TARGET tgf_mqtt_test_support AND TARGET tgfsim_lib)
  add_executable(bench_plant_flood ${CMAKE_CURRENT_LIST_DIR}/plant_flood_bench.cpp)
  target_link_libraries(bench_plant_flood PRIVATE tgf_mqtt_test_support tgfsim_lib)
  set_target_properties(bench_plant_flood PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  add_dependencies(bench_plant_flood tgfmon)
endif()
