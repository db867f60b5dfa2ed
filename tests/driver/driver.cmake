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
  LIBS pcomm pcomm_rules tgfsim_lib tgf_serial
  LABELS driver
  ENV TGFMON_PORT_DEFAULTS=0
  TIMEOUT 60)

# The library shows the C API of pcomm.h and no other name.
add_test(NAME driver_exports_only_the_c_api
  COMMAND sh -c "nm -D --defined-only \"$1\" | awk '{print $3}' | grep -v '^pcomm_' && exit 1 || nm -D --defined-only \"$1\" | grep -q ' pcomm_open$'"
          exports $<TARGET_FILE:pcomm>)
set_tests_properties(driver_exports_only_the_c_api PROPERTIES LABELS driver)
