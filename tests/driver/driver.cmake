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
