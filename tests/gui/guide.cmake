# F1: the operator's guide, built into the program with its pictures.
tgf_add_gtest(tgf_guide_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_test.cpp
  LIBS tgf_main tgf_overview Qt6::Test
  LABELS gui docs)
target_compile_definitions(tgf_guide_test PRIVATE TGF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
