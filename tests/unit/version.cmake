# Version information in ELF files. The fixtures are tiny shared libraries with
# chosen version information (the about dialog's tests use them too).
set(TGF_VERSION_FIXTURE_DIR ${CMAKE_BINARY_DIR}/tests/fixtures)
function(tgf_version_fixture name)
  add_library(${name} SHARED ${CMAKE_CURRENT_LIST_DIR}/version_fixture.c)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TGF_VERSION_FIXTURE_DIR})
  if(ARGN)
    tgf_embed_version(${name} ${ARGN})
  endif()
endfunction()

# As the program carries it.
tgf_version_fixture(tgf_vfix_program
  FILE_VERSION "3.2.1.1220" PRODUCT_VERSION "1.0.0.0"
  DESCRIPTION "ZEL电子靶流量计RS485通讯程序" COMPANY "泽霖仪表有限公司")
# As the driver library carries it.
tgf_version_fixture(tgf_vfix_driver
  FILE_VERSION "1.0.0.1" PRODUCT_VERSION "1.0.0.0" DESCRIPTION "RS485串口驱动库")
# Several translations; the first (English, Unicode) is not the Chinese one,
# whose table holds another version text.
tgf_version_fixture(tgf_vfix_multi
  FILE_VERSION "3.2.1.1220 beta" PRODUCT_VERSION "1.0.0.0"
  LANGUAGE 0409 CODEPAGE 04B0 EXTRA_TRANSLATIONS "080403A8=9.9.9.9")
tgf_version_fixture(tgf_vfix_no_file_version
  PRODUCT_VERSION "1.0.0.0" DESCRIPTION "无文件版本")
tgf_version_fixture(tgf_vfix_no_translation
  FILE_VERSION "3.2.1.1220" NO_TRANSLATION)
# No version section at all.
tgf_version_fixture(tgf_vfix_plain)

set(TGF_VERSION_FIXTURE_DEFS
  VFIX_PROGRAM="$<TARGET_FILE:tgf_vfix_program>"
  VFIX_DRIVER="$<TARGET_FILE:tgf_vfix_driver>"
  VFIX_MULTI="$<TARGET_FILE:tgf_vfix_multi>"
  VFIX_NO_FILE_VERSION="$<TARGET_FILE:tgf_vfix_no_file_version>"
  VFIX_NO_TRANSLATION="$<TARGET_FILE:tgf_vfix_no_translation>"
  VFIX_PLAIN="$<TARGET_FILE:tgf_vfix_plain>")
set(TGF_VERSION_FIXTURE_TARGETS tgf_vfix_program tgf_vfix_driver tgf_vfix_multi
  tgf_vfix_no_file_version tgf_vfix_no_translation tgf_vfix_plain)

tgf_add_gtest(test_version
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_test.cpp
  LIBS tgf_platform
  LABELS unit)
target_compile_definitions(test_version PRIVATE ${TGF_VERSION_FIXTURE_DEFS})
add_dependencies(test_version ${TGF_VERSION_FIXTURE_TARGETS})
