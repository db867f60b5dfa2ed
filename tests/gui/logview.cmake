# The traffic log widget: order, the cap, selection and copy.
find_package(Qt6 REQUIRED COMPONENTS Test)
tgf_add_gtest(test_logview GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logview_test.cpp
  LIBS tgf_main Qt6::Test
  LABELS gui)
