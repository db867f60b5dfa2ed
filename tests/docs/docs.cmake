# README and docs/: links and images that lead somewhere, every page reachable,
# the manual page against the program's --help.
add_test(NAME docs_links_and_manual
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_docs.py ${CMAKE_SOURCE_DIR} $<TARGET_FILE:tgfmon>)
set_tests_properties(docs_links_and_manual PROPERTIES LABELS docs TIMEOUT 120)
