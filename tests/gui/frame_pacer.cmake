# The window's painting paced to its screen's frames.
tgf_add_gtest(test_frame_pacer GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_pacer_test.cpp
  LIBS tgf_main
  LABELS gui)
