# bench_gbk: GBK conversions per call, the former converter opened for every
# call against the tables (Google Benchmark; prints figures, not a test).
find_package(benchmark REQUIRED)
add_executable(bench_gbk ${CMAKE_CURRENT_LIST_DIR}/gbk_bench.cpp)
target_link_libraries(bench_gbk PRIVATE tgf_platform benchmark::benchmark)
