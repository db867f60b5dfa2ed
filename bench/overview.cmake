# bench_overview: the 总览 page's cost per reply at 256 meters (model, filter,
# sorting and painting). Prints figures (not a test): xvfb-run -a bench_overview
if(TGF_GUI)
  add_executable(bench_overview ${CMAKE_CURRENT_LIST_DIR}/overview_bench.cpp)
  target_link_libraries(bench_overview PRIVATE tgf_overview)
endif()
