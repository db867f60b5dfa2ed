# The station without a window: its feed, and the station on its own thread
# against simulated meters (alarms, the journal in the history's file).
tgf_add_gtest(test_station_feed
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/station_feed_test.cpp
  LIBS tgf_station
  LABELS station)
tgf_add_gtest(test_station
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/station_test.cpp
  LIBS tgf_station tgfsim_lib
  LABELS station
  TIMEOUT 120)
# The settings documentation against the keys the readers read.
tgf_add_gtest(test_settings_doc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_doc_test.cpp
  LIBS tgf_station tgf_report
  LABELS station)
