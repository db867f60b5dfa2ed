# bench_driver_open: what pcomm_open costs on a clean device and on one whose
# exclusive flag a killed holder left (prints figures, not a test).
add_executable(bench_driver_open ${CMAKE_CURRENT_LIST_DIR}/driver_open_bench.cpp)
target_link_libraries(bench_driver_open PRIVATE pcomm tgfsim_lib)
