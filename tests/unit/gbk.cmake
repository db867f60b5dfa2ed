# GBK text: agreement with the C library's converter, bytes kept through a
# decode and encode, and (with the GUI) a whole file through a text widget.
tgf_add_gtest(test_gbk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gbk_test.cpp
  LIBS tgf_platform
  LABELS unit)
if(TGF_GUI)
  tgf_add_gtest(test_text_file GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_file_test.cpp
    LIBS tgf_platform Qt6::Widgets
    LABELS unit)
endif()
