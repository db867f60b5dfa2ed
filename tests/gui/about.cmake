# The about dialog, on the offscreen platform, against the version fixtures of
# tests/unit/version.cmake.
find_package(Qt6 REQUIRED COMPONENTS Test)
tgf_add_gtest(test_about
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/about_test.cpp
  LIBS tgf_about Qt6::Test
  LABELS gui
  GUI)
target_compile_definitions(test_about PRIVATE ${TGF_VERSION_FIXTURE_DEFS})
add_dependencies(test_about ${TGF_VERSION_FIXTURE_TARGETS})
