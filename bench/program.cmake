# bench_program: the whole window offscreen against simulated meters, and the
# traffic log against a plain QPlainTextEdit; prints figures (not a test).
if(TGF_GUI)
  add_executable(bench_program ${CMAKE_CURRENT_LIST_DIR}/program_bench.cpp)
  target_link_libraries(bench_program PRIVATE tgf_main tgfsim_lib)
endif()
