# Run by CPack on the staged files before they are packed. The window's port
# folder (ports/ beside the program) is the service's /etc/tgfmon/ports, so
# that a plant names its adapters once, for both; postinst makes the folder.
set(_app "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_TGF_APP_DIR}")
if(NOT EXISTS "${_app}/tgfmon")
  message(FATAL_ERROR "the program is not staged at ${_app}/tgfmon")
endif()
file(CREATE_LINK /etc/tgfmon/ports "${_app}/ports" SYMBOLIC)
