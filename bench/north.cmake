# bench_backlog: an outage of the broker with readings waiting on disk (drain
# time, disk a reading, offered = received). bench_modbus: requests/s of the
# Modbus TCP server and the poll cycle's lateness with and without clients.
# bench_modbus_hostile: another client's latency while one streams bad
# requests, and a new client's wait with every slot held by an idle socket.
# They print tables; none is a test.
if(TARGET tgf_publish AND TARGET tgf_modbus)
  find_package(Threads REQUIRED)
  add_executable(bench_backlog
    ${CMAKE_CURRENT_LIST_DIR}/backlog_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/mosquitto_broker.cpp
    ${CMAKE_SOURCE_DIR}/tests/publish/mqtt_subscriber.cpp)
  target_include_directories(bench_backlog PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/publish)
  target_link_libraries(bench_backlog PRIVATE tgf_publish PkgConfig::MOSQUITTO Threads::Threads)
  add_executable(bench_modbus ${CMAKE_CURRENT_LIST_DIR}/modbus_bench.cpp)
  target_link_libraries(bench_modbus PRIVATE tgf_modbus PkgConfig::LIBMODBUS Threads::Threads)
  add_executable(bench_modbus_hostile ${CMAKE_CURRENT_LIST_DIR}/modbus_hostile_bench.cpp)
  target_link_libraries(bench_modbus_hostile PRIVATE tgf_modbus PkgConfig::LIBMODBUS Threads::Threads)
  set_target_properties(bench_backlog bench_modbus bench_modbus_hostile PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endif()
