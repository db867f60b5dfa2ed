# bench_traffic_log: the traffic log's bytes per meter-day, plain and
# compressed, and the days log_mb keeps (prints a table, not a test).
add_executable(bench_traffic_log ${CMAKE_CURRENT_LIST_DIR}/traffic_log_bench.cpp)
target_link_libraries(bench_traffic_log PRIVATE tgf_station)
set_target_properties(bench_traffic_log PROPERTIES AUTOMOC OFF AUTOUIC OFF)
