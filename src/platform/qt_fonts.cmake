# Font helpers of the GUI: the LED face and the substitutions for the face names
# the window's layout uses.
add_library(tgf_platform_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/led_font.cpp)
target_include_directories(tgf_platform_qt PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tgf_platform_qt PUBLIC Qt6::Gui)

# The panels' LED face: a 7-segment font with digits and the decimal point,
# copied beside the program as led.ttf.
set(TGF_LED_FONT_SOURCE /usr/share/fonts/truetype/dseg/DSEG7Classic-Bold.ttf
    CACHE FILEPATH "7-segment TrueType font copied to led.ttf beside the program")
if(EXISTS ${TGF_LED_FONT_SOURCE})
  add_custom_command(OUTPUT ${TGF_BIN_DIR}/led.ttf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TGF_BIN_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TGF_LED_FONT_SOURCE} ${TGF_BIN_DIR}/led.ttf
    DEPENDS ${TGF_LED_FONT_SOURCE}
    COMMENT "Copying the LED face to led.ttf")
  add_custom_target(tgf_led_font ALL DEPENDS ${TGF_BIN_DIR}/led.ttf)
else()
  message(WARNING "No LED font at ${TGF_LED_FONT_SOURCE} (Debian package fonts-dseg); "
                  "the panels fall back to an ordinary face")
  add_custom_target(tgf_led_font)
endif()
