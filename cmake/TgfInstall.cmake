# Installed layout: the program keeps its folder (executable, libpcomm.so found
# through $ORIGIN, led.ttf, readme.txt) under lib/tgfmon; bin/tgfmon links to it.
include(GNUInstallDirs)
set(TGF_APP_DIR ${CMAKE_INSTALL_LIBDIR}/tgfmon)

if(TARGET tgfmon)
  install(TARGETS tgfmon RUNTIME DESTINATION ${TGF_APP_DIR})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
    file(CREATE_LINK \"${CMAKE_INSTALL_FULL_LIBDIR}/tgfmon/tgfmon\"
         \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/tgfmon\" SYMBOLIC)")
  configure_file(${CMAKE_SOURCE_DIR}/src/resources/tgfmon.desktop.in
                 ${CMAKE_BINARY_DIR}/tgfmon.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tgfmon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/src/resources/tgfmon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET pcomm)
  install(TARGETS pcomm LIBRARY DESTINATION ${TGF_APP_DIR})
endif()
if(TARGET tgfsim)
  install(TARGETS tgfsim RUNTIME DESTINATION ${TGF_APP_DIR})
endif()
foreach(f led.ttf readme.txt)
  install(FILES ${TGF_BIN_DIR}/${f} DESTINATION ${TGF_APP_DIR} OPTIONAL)
endforeach()
