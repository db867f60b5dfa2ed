# Every tool's arguments: --help, an option it does not have, a wrong count.
tgf_add_gtest(test_tools
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_help_test.cpp
  LABELS history tools)
add_dependencies(test_tools tgfsim tgf_history_fill)
if(TGF_GUI)
  target_compile_definitions(test_tools PRIVATE TGF_GUI_TOOLS)
  add_dependencies(test_tools tgf_history_shot tgf_screenshot tgf_live_screenshot)
endif()
