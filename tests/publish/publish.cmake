# The MQTT publisher: payloads and settings alone, then the publisher against a
# real Mosquitto broker started by the tests (mosquitto must be installed).
tgf_add_gtest(test_mqtt_payload
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mqtt_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mqtt_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mqtt_errors_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mqtt_backlog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ha_discovery_test.cpp
  LIBS tgf_publish Qt6::Core
  LABELS publish)

find_package(Threads REQUIRED)
add_library(tgf_mqtt_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../mosquitto_broker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt_subscriber.cpp)
target_include_directories(tgf_mqtt_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tgf_mqtt_test_support PUBLIC PkgConfig::MOSQUITTO Threads::Threads)
set_target_properties(tgf_mqtt_test_support PROPERTIES AUTOMOC OFF AUTOUIC OFF)

# Runs a publisher until it is killed (the last-will test).
add_executable(tgf_publish_child ${CMAKE_CURRENT_LIST_DIR}/publish_child.cpp)
target_link_libraries(tgf_publish_child PRIVATE tgf_publish)
set_target_properties(tgf_publish_child PROPERTIES AUTOMOC OFF AUTOUIC OFF)

tgf_add_gtest(test_mqtt_publisher
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_publisher_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mqtt_store_forward_test.cpp
  LIBS tgf_publish tgf_mqtt_test_support Qt6::Core
  LABELS publish
  TIMEOUT 300)
add_dependencies(test_mqtt_publisher tgf_publish_child)
