# tgf_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [ENV VAR=VALUE ...] [GUI])
# One GoogleTest executable; each test case becomes its own CTest entry.
# GUI tests run on Qt's offscreen platform.
function(tgf_add_gtest name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)  # shared test helpers
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TGF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TGF_BIN_DIR="${TGF_BIN_DIR}")
  set(env ${T_ENV})
  if(T_GUI)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
    # Qt is built without frame pointers: the fast unwinder stops in it, so a
    # cache that glib or fontconfig keeps could not be told from our own leak.
    list(APPEND env ASAN_OPTIONS=fast_unwind_on_malloc=0)
  endif()
  list(APPEND env LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The environment goes through `cmake -E env` as the test's launcher: a list
  # given to gtest_discover_tests' PROPERTIES keeps only its first entry.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
