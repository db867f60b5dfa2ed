# bench_program: the whole program with its window shown, polling simulated
# meters at a line speed; and the traffic log against a plain QPlainTextEdit.
# Prints figures (not a test); run it under a display: xvfb-run -a bench_program
if(TGF_GUI)
  add_executable(bench_program ${CMAKE_CURRENT_LIST_DIR}/program_bench.cpp)
  target_link_libraries(bench_program PRIVATE tgf_main tgfsim_lib)
endif()
