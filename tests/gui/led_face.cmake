# The LED face the build makes for the panels.
tgf_add_gtest(test_led_face GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/led_face_test.cpp
  LIBS tgf_platform_qt Qt6::Widgets
  LABELS gui)
add_dependencies(test_led_face tgf_led_font)
