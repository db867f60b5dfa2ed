# Port-to-panel assignment, offline painting and the window's fixed parts.
tgf_add_gtest(tgf_panels_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels_test.cpp
  LIBS tgf_main
  LABELS gui)
