# bench_soak: the whole program polling 256 simulated meters (some of them
# failing) for an hour or a day, reporting memory, descriptors, CPU and replies
# decoded at intervals; run by hand (not a test).
if(TGF_GUI)
  add_executable(bench_soak ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
  target_link_libraries(bench_soak PRIVATE tgf_main tgfsim_lib)
endif()
