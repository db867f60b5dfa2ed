# Device record, conversions and the serial wrapper (against the recording fake).
add_library(tgf_pcomm_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/pcomm_fake.cpp)
target_include_directories(tgf_pcomm_fake PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/src/serial)

tgf_add_gtest(test_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_convert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reply_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_comm.cpp
  LIBS tgf_serial tgf_device tgf_platform tgf_pcomm_fake
  LABELS unit)
