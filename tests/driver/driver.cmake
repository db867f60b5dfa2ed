# Driver and simulator tests: real pseudo-terminals, the real watcher thread.
# Each test makes its own port folder and sets TGFMON_PORTS itself.
tgf_add_gtest(test_driver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/driver_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_driver_open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_driver_framing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_driver_faults.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_driver_exclusive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_open_failure_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_tgfsim.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_driver_crash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_port_trust.cpp
  LIBS pcomm pcomm_rules tgfsim_lib tgf_serial
  LABELS driver
  ENV TGFMON_PORT_DEFAULTS=0
  TIMEOUT 60)

# A second process that holds a port through the driver, to be killed.
add_executable(tgf_port_holder ${CMAKE_CURRENT_LIST_DIR}/port_holder.cpp)
target_link_libraries(tgf_port_holder PRIVATE pcomm tgf_serial)
set_target_properties(tgf_port_holder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
  AUTOMOC OFF AUTOUIC OFF)
add_dependencies(test_driver tgf_port_holder tgfsim)
target_compile_definitions(test_driver PRIVATE
  TGF_PORT_HOLDER="$<TARGET_FILE:tgf_port_holder>" TGFSIM_PROGRAM="$<TARGET_FILE:tgfsim>")

# The library shows the C API of pcomm.h and no other name.
add_test(NAME driver_exports_only_the_c_api
  COMMAND sh -c "nm -D --defined-only \"$1\" | awk '{print $3}' | grep -v '^pcomm_' && exit 1 || nm -D --defined-only \"$1\" | grep -q ' pcomm_open$'"
          exports $<TARGET_FILE:pcomm>)
set_tests_properties(driver_exports_only_the_c_api PROPERTIES LABELS driver)
