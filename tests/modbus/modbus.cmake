# The Modbus TCP server: the register map alone, then the server against
# libmodbus' client and mbpoll.
tgf_add_gtest(test_modbus
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/register_map_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modbus_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modbus_server_test.cpp
  LIBS tgf_modbus PkgConfig::LIBMODBUS
  LABELS modbus)

# The server inside a running station, against simulated meters, read with mbpoll.
if(TARGET tgf_station AND TARGET tgfsim_lib)
  tgf_add_gtest(test_modbus_station
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/modbus_station_test.cpp
    LIBS tgf_station tgfsim_lib
    LABELS modbus
    TIMEOUT 120)
endif()
