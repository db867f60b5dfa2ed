# Alarms: the engine's kinds against an exact clock, the settings' rows and
# check, the log lines and payloads, the journal in a history file shared
# with a HistoryStore, and the simulator's changing meters on real terminals.
tgf_add_gtest(test_alarm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/journal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/journal_restart_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report_alarms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_profile_test.cpp
  LIBS tgf_alarm tgf_history tgf_report tgfsim_lib
  LABELS alarm
  ENV TGFMON_PORT_DEFAULTS=0)

if(TGF_GUI)
find_package(Qt6 REQUIRED COMPONENTS Test)
tgf_add_gtest(test_alarm_page GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_test.cpp
  LIBS tgf_alarm_page Qt6::Test
  LABELS alarm gui)
endif()
