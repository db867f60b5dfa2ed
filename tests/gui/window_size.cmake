# The window that grows: the layout's places at its own size, the log and the
# port list taking the extra space, size and page kept for the next start.
tgf_add_gtest(tgf_window_size_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_size_test.cpp
  LIBS tgf_main tgf_overview
  LABELS gui)
# [window]'s keys as docs/settings.md lists them.
tgf_add_gtest(tgf_window_keys_doc_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_keys_doc_test.cpp
  LIBS tgf_main tgf_overview
  LABELS gui docs)
