# bench_publish: cost of MqttPublisher::on_reading on the caller's thread next to
# a no-op listener, and readings a second through a local Mosquitto to a
# subscriber; prints a table (not a test).
if(TGF_GUI AND TARGET tgf_publish)
  find_package(Threads REQUIRED)
  add_executable(bench_publish
    ${CMAKE_CURRENT_LIST_DIR}/publish_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/mosquitto_broker.cpp
    ${CMAKE_SOURCE_DIR}/tests/publish/mqtt_subscriber.cpp)
  target_include_directories(bench_publish PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/publish)
  target_link_libraries(bench_publish PRIVATE tgf_publish PkgConfig::MOSQUITTO Threads::Threads)
  set_target_properties(bench_publish PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endif()
