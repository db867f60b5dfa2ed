# Settings files: profile semantics over GBK bytes, in-place writes, atomic replace.
tgf_add_gtest(test_profile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/profile_safety_test.cpp
  LIBS tgf_platform
  LABELS unit)
