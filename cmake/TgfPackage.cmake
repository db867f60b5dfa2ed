# The Debian package (cmake --build build --target package): one package
# for the window and the service, which are one executable. Run-time
# dependencies come from dpkg-shlibdeps; what Qt loads by name at run time
# (its platform plugins, its Chinese translation) is named here.
# The maintainer's address is at the maker's own domain, the home page the
# about dialog opens.
string(REGEX REPLACE "^https?://(www\\.)?([^/]+).*$" "\\2" _tgf_domain "${PROJECT_HOMEPAGE_URL}")
set(TGF_VENDOR "泽霖仪表有限公司")
set(TGF_COPYRIGHT "2026 ${TGF_VENDOR}")
set(TGF_PACKAGE_MAINTAINER "ZEL Meter tgfmon team <tgfmon@${_tgf_domain}>"
    CACHE STRING "Maintainer field and changelog signature of the Debian package")
set(TGF_PACKAGE_LICENSE "other"
    CACHE STRING "License short name of the program in the package's copyright file")
set(TGF_PACKAGE_LICENSE_TEXT "All rights reserved (版权所有 侵权必究)."
    CACHE STRING "License text (one paragraph) of the program in the copyright file")
set(TGF_DEB_REVISION 1 CACHE STRING "Debian revision of the package")
set(TGF_DEB_VERSION "${PROJECT_VERSION}-${TGF_DEB_REVISION}")

# Files only a package has: copyright, changelog, manual page, readme, all
# compressed as Debian keeps them (gzip -n: no name or time, reproducible).
set(_tgf_deb ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${_tgf_deb})
set(TGF_MAINTAINER "${TGF_PACKAGE_MAINTAINER}")
# The changelog's date follows SOURCE_DATE_EPOCH when set.
string(TIMESTAMP TGF_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TGF_VERSION "${PROJECT_VERSION}")
set(_ofl /usr/share/doc/fonts-dseg/copyright)
set(TGF_OFL_TEXT "License: OFL-1.1\n See /usr/share/doc/fonts-dseg/copyright.")
if(EXISTS ${_ofl})
  # The license paragraph of the font the LED face is made from, as it is.
  file(STRINGS ${_ofl} _lines)
  set(TGF_OFL_TEXT "")
  set(_in 0)
  foreach(l IN LISTS _lines)
    if(l MATCHES "^License: OFL-1.1")
      set(_in 1)
    elseif(_in AND l STREQUAL "")
      break()
    endif()
    if(_in)
      string(APPEND TGF_OFL_TEXT "${l}\n")
    endif()
  endforeach()
endif()
set(TGF_LICENSE "${TGF_PACKAGE_LICENSE}\n ${TGF_PACKAGE_LICENSE_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright.in ${_tgf_deb}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${_tgf_deb}/changelog.Debian @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/tgfmon.1 ${_tgf_deb}/tgfmon.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/README.md ${_tgf_deb}/README.md COPYONLY)
# The operator's guide (F1 shows the copy built into the program) with its pictures.
configure_file(${CMAKE_SOURCE_DIR}/docs/操作说明.md ${_tgf_deb}/操作说明.md COPYONLY)
file(GLOB _tgf_guide_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/screenshots/guide_*.png)
foreach(f changelog.Debian tgfmon.1 README.md 操作说明.md)
  execute_process(COMMAND gzip -9nf ${_tgf_deb}/${f} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${_tgf_deb}/${f}")
  endif()
endforeach()
install(FILES ${_tgf_deb}/copyright ${_tgf_deb}/changelog.Debian.gz ${_tgf_deb}/README.md.gz
        ${_tgf_deb}/操作说明.md.gz
        DESTINATION ${TGF_DOC_DIR})
install(FILES ${_tgf_guide_pictures} DESTINATION ${TGF_DOC_DIR}/screenshots)
install(FILES ${_tgf_deb}/tgfmon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tgfmon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tgfmon)
set(CPACK_PACKAGE_VENDOR "${TGF_VENDOR}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for electronic target flowmeters on RS485 serial lines")
set(CPACK_PACKAGE_DESCRIPTION
"tgfmon polls one electronic target flowmeter per serial port (up to 256
ports), shows flow and total in LED panels, keeps per-port statistics and a
history of readings, and can publish readings to an MQTT broker.
.
The package holds the program with its window (Chinese texts), its serial
driver library, the flowmeter simulator tgfsim, and a hardened systemd
service (tgfmon-headless) that polls without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TGF_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TGF_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libpcomm.so lies in the program's own folder, not where dpkg-shlibdeps looks.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TGF_BIN_DIR})
# Loaded by name, so no library link shows them: the window needs a platform
# plugin (xcb), its dialogs' buttons Qt's Chinese translation; the maintainer
# scripts call deb-systemd-invoke.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, init-system-helpers (>= 1.52)")
# Chinese text needs a CJK face; the service runs without one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mosquitto-clients")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Files and links only the package has (see the script).
set(CPACK_TGF_APP_DIR ${TGF_APP_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/TgfPackageStage.cmake)
set(CPACK_SOURCE_GENERATOR "")
# `--target package` builds what the package holds, not every test and
# benchmark: the package target leaves out `all`, and CPack first builds the
# parts below (a target installed above must be named here too).
set(CMAKE_SKIP_PACKAGE_ALL_DEPENDENCY ON)
set(_tgf_parts)
foreach(t tgfmon pcomm tgfsim tgf_led_font)
  if(TARGET ${t})
    list(APPEND _tgf_parts ${t})
  endif()
endforeach()
add_custom_target(tgf_package_parts DEPENDS ${_tgf_parts})
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target tgf_package_parts")
include(CPack)
