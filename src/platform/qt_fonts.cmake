# Font helpers of the GUI: the LED face and the substitutions for the face names
# the window's layout uses.
add_library(tgf_platform_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/led_font.cpp)
target_include_directories(tgf_platform_qt PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tgf_platform_qt PUBLIC Qt6::Gui)

# The panels' LED face: a 7-segment font with digits and the decimal point,
# made into led.ttf beside the program. DSEG's point is a tiny dot of zero
# width; make_led_face.py (fontTools) enlarges it and gives it a place of its
# own. Without fontTools the face is copied as it is.
set(TGF_LED_FONT_SOURCE /usr/share/fonts/truetype/dseg/DSEG7Classic-Bold.ttf
    CACHE FILEPATH "7-segment TrueType font that led.ttf beside the program is made from")
# Debian's python3-fonttools belongs to the system interpreter, not to one
# that PATH may put first.
find_program(TGF_FONT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(_tgf_fonttools 1)
if(TGF_FONT_PYTHON)
  execute_process(COMMAND ${TGF_FONT_PYTHON} -c "import fontTools"
    RESULT_VARIABLE _tgf_fonttools OUTPUT_QUIET ERROR_QUIET)
endif()
set(_tgf_led_script ${CMAKE_CURRENT_LIST_DIR}/make_led_face.py)
if(EXISTS ${TGF_LED_FONT_SOURCE} AND _tgf_fonttools EQUAL 0)
  add_custom_command(OUTPUT ${TGF_BIN_DIR}/led.ttf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TGF_BIN_DIR}
    COMMAND ${TGF_FONT_PYTHON} ${_tgf_led_script} ${TGF_LED_FONT_SOURCE} ${TGF_BIN_DIR}/led.ttf
    DEPENDS ${TGF_LED_FONT_SOURCE} ${_tgf_led_script}
    COMMENT "Making the LED face led.ttf (a decimal point that shows)")
  add_custom_target(tgf_led_font ALL DEPENDS ${TGF_BIN_DIR}/led.ttf)
elseif(EXISTS ${TGF_LED_FONT_SOURCE})
  message(WARNING "python3 with fontTools not found (Debian package python3-fonttools): led.ttf is "
                  "${TGF_LED_FONT_SOURCE} as it is, whose decimal point is hard to see")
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
