# The readings history: minute rows, offline time, retention, file faults,
# daily consumption, CSV texts and chart series (no Qt); the page offscreen.
tgf_add_gtest(test_history_store
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_faults_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_crash_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_damage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_station_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/consumption_csv_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trend_series_test.cpp
  LIBS tgf_history
  LABELS history)

if(TGF_GUI)
tgf_add_gtest(test_history_page GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_test.cpp
  LIBS tgf_history_page
  LABELS history gui)
endif()

# Reports: shifts and periods (no Qt); a simulated week's reports as xlsx
# (read back with openpyxl), PDF (pdftotext) and CSV, and the page's; the
# program's --report run as a timer would run it.
tgf_add_gtest(test_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_period_test.cpp
  LIBS tgf_report
  LABELS history report)

if(TGF_GUI)
tgf_add_gtest(test_report_week GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_week_test.cpp
  LIBS tgf_history_page tgf_history_sim Qt6::Widgets
  LABELS history report gui)

tgf_add_gtest(test_report_command
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_cli_test.cpp
  LIBS tgf_history_sim
  LABELS history report)
add_dependencies(test_report_command tgfmon)
endif()
