# The window's own commands: clear and save the log, about, exit, and the
# application's error report.
tgf_add_gtest(test_commands GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
  LIBS tgf_main
  LABELS gui)
add_dependencies(test_commands tgfmon)
