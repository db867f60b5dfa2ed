# The Modbus TCP server: the register map alone, then the server against
# libmodbus' client and mbpoll.
tgf_add_gtest(test_modbus
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/register_map_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modbus_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modbus_server_test.cpp
  LIBS tgf_modbus PkgConfig::LIBMODBUS
  LABELS modbus)
