# The traffic log folder kept by the real program, the window and the service.
tgf_add_gtest(test_log_folder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_folder_test.cpp
  LIBS tgfsim_lib tgf_platform
  LABELS e2e logs
  TIMEOUT 180)
add_dependencies(test_log_folder tgfmon)
