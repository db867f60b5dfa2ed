# The command line: parsing, and the built program's answers.
tgf_add_gtest(test_command_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS tgf_main
  LABELS gui)
add_dependencies(test_command_line tgfmon)
