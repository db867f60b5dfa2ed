# bench_history: the listener's cost per reading with the history store on,
# beside a listener that does nothing, and the file's size per meter-day.
if(TGF_GUI AND TARGET tgf_history)
  add_executable(bench_history ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
  target_link_libraries(bench_history PRIVATE tgf_history)
endif()
