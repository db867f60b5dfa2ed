# bench_driver: throughput, callback delay and watcher CPU of libpcomm with
# simulated meters; prints a table (not a test).
add_executable(bench_driver ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cpp)
target_link_libraries(bench_driver PRIVATE pcomm tgfsim_lib)
