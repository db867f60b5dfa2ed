# bench_alarm: what judging alarms costs the acquisition's thread per reading
# at 256 meters, beside a listener that does nothing.
if(TARGET tgf_alarm)
  add_executable(bench_alarm ${CMAKE_CURRENT_LIST_DIR}/alarm_bench.cpp)
  target_link_libraries(bench_alarm PRIVATE tgf_alarm)
  set_target_properties(bench_alarm PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endif()

# bench_alarm_storm: the storm of 68 meters on a simulated clock, with and
# without chattering rows and the offline delay, read back from the journal.
if(TARGET tgf_alarm)
  add_executable(bench_alarm_storm ${CMAKE_CURRENT_LIST_DIR}/alarm_storm_bench.cpp)
  target_link_libraries(bench_alarm_storm PRIVATE tgf_alarm)
  set_target_properties(bench_alarm_storm PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endif()
