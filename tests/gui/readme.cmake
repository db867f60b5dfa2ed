# The readme shown by the about dialog.
tgf_add_gtest(test_readme
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readme_test.cpp
  LIBS tgf_device tgf_platform
  LABELS gui)
if(TARGET tgf_about)
  add_dependencies(test_readme tgf_about)
endif()
