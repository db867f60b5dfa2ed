# Installed layout: the program keeps its folder (executable, libpcomm.so found
# through $ORIGIN, led.ttf, readme.txt) under lib/tgfmon; bin/tgfmon links to it.
include(GNUInstallDirs)
set(TGF_APP_DIR ${CMAKE_INSTALL_LIBDIR}/tgfmon)
set(TGF_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tgfmon)

if(TARGET tgfmon)
  install(TARGETS tgfmon RUNTIME DESTINATION ${TGF_APP_DIR})
  # The link and the desktop entry use the prefix given at install time
  # (cmake --install --prefix), not the one known when configuring.
  install(CODE "
    set(_prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${_prefix}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${_prefix}/${CMAKE_INSTALL_BINDIR}/tgfmon\")
    file(CREATE_LINK \"../${TGF_APP_DIR}/tgfmon\" \"\${_prefix}/${CMAKE_INSTALL_BINDIR}/tgfmon\" SYMBOLIC)
    file(READ \"${CMAKE_SOURCE_DIR}/src/resources/tgfmon.desktop.in\" _desktop)
    string(REPLACE \"@TGF_EXEC@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tgfmon\" _desktop \"\${_desktop}\")
    file(WRITE \"\${_prefix}/${CMAKE_INSTALL_DATADIR}/applications/tgfmon.desktop\" \"\${_desktop}\")
    file(READ \"${CMAKE_SOURCE_DIR}/src/resources/tgfmon-headless.service.in\" _unit)
    string(REPLACE \"@TGF_EXEC@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tgfmon\" _unit \"\${_unit}\")
    file(WRITE \"\${_prefix}/lib/systemd/system/tgfmon-headless.service\" \"\${_unit}\")
    message(STATUS \"Installing: \${_prefix}/${CMAKE_INSTALL_BINDIR}/tgfmon -> ../${TGF_APP_DIR}/tgfmon\")")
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

# Example settings, definitions and a udev rule. The program reads GBK, so the
# UTF-8 sources are converted here.
set(_tgf_examples ${CMAKE_BINARY_DIR}/examples)
file(MAKE_DIRECTORY ${_tgf_examples})
foreach(f tgfmon.ini tgfmon.cfg)
  set(_src ${CMAKE_SOURCE_DIR}/packaging/examples/${f})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_src})
  execute_process(COMMAND iconv -f UTF-8 -t GBK ${_src}
    OUTPUT_FILE ${_tgf_examples}/${f} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "iconv could not convert ${_src} to GBK")
  endif()
  install(FILES ${_tgf_examples}/${f} DESTINATION ${TGF_DOC_DIR}/examples)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/examples/99-tgfmon-serial.rules
              ${CMAKE_SOURCE_DIR}/packaging/examples/tgfmon-mosquitto.conf
              ${CMAKE_SOURCE_DIR}/packaging/examples/tgfmon-mosquitto.acl
        DESTINATION ${TGF_DOC_DIR}/examples)

include(TgfPackage)
