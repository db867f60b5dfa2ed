# The start-up filter's port list: one grammar for the save's check and for start-up.
tgf_add_gtest(test_port_list
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_list_test.cpp
  LIBS tgf_device
  LABELS unit)
