# The window's own commands: clear and save the log, about, exit, and the
# application's error report.
find_package(Qt6 REQUIRED COMPONENTS Test)
tgf_add_gtest(test_commands GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
  LIBS tgf_main Qt6::Test
  LABELS gui)
add_dependencies(test_commands tgfmon)
