# The plant view: settings, what other stations send, the views and history
# rows made of it (no broker); then stations and a historian as real programs
# against a real Mosquitto.
tgf_add_gtest(test_plant
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bounds_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/views_test.cpp
  LIBS tgf_plant tgf_station
  LABELS plant)

tgf_add_gtest(test_plant_stations
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stations_test.cpp
  LIBS tgfsim_lib tgf_platform tgf_history tgf_mqtt_test_support
  LABELS plant e2e
  TIMEOUT 180)
add_dependencies(test_plant_stations tgfmon)

tgf_add_gtest(test_station_plant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/station_plant_test.cpp
  LIBS tgf_station tgf_mqtt_test_support
  LABELS plant
  TIMEOUT 120)
add_dependencies(test_station_plant tgf_publish_child)

# The logins and ACL of packaging/examples on a real Mosquitto.
tgf_add_gtest(test_plant_acl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acl_test.cpp
  LIBS tgf_plant tgf_station tgf_history tgf_mqtt_test_support
  LABELS plant
  TIMEOUT 120)
target_compile_definitions(test_plant_acl PRIVATE TGF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
