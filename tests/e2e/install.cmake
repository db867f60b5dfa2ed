# cmake --install into a scratch prefix, then the installed program is started
# from there: it must find its driver library, LED face and readme.
if(TARGET tgfmon)
  add_test(NAME Install.InstalledProgramFindsItsFiles
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Install.InstalledProgramFindsItsFiles PROPERTIES
    LABELS "e2e" TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TGFMON_PORT_DEFAULTS=0")
endif()
