# tgf_embed_version(<target>
#     [FILE_VERSION "3.2.1.1220"] [PRODUCT_VERSION "1.0.0.0"]
#     [DESCRIPTION "..."] [COMPANY "..."] [PRODUCT_NAME "..."] [COPYRIGHT "..."]
#     [LANGUAGE 0804] [CODEPAGE 03A8]
#     [EXTRA_TRANSLATIONS LLLLCCCC[=file version text] ...]
#     [NO_TRANSLATION])
#
# Puts version information into the target's ELF file (section ".tgf_version",
# read by tgf::file_version_text). Texts are given in UTF-8 and stored in GBK.
# The first translation is LANGUAGE/CODEPAGE; each extra translation adds an
# entry and a string table with the same texts, or with its own FileVersion
# after "=". A value left out is not stored at all (FileVersion included);
# NO_TRANSLATION leaves out the translation list, keeping the string tables.
function(tgf_embed_version target)
  cmake_parse_arguments(V "NO_TRANSLATION"
    "FILE_VERSION;PRODUCT_VERSION;DESCRIPTION;COMPANY;PRODUCT_NAME;COPYRIGHT;LANGUAGE;CODEPAGE"
    "EXTRA_TRANSLATIONS" ${ARGN})
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tgf_embed_version(${target}): unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED V_LANGUAGE)
    set(V_LANGUAGE 0804)
  endif()
  if(NOT DEFINED V_CODEPAGE)
    set(V_CODEPAGE 03A8)
  endif()
  foreach(code V_LANGUAGE V_CODEPAGE)
    if(NOT ${code} MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
      message(FATAL_ERROR "tgf_embed_version(${target}): ${code} must be four hexadecimal digits, not \"${${code}}\"")
    endif()
  endforeach()
  string(TOUPPER "${V_LANGUAGE}${V_CODEPAGE}" first)

  set(strings "")
  foreach(pair "FileVersion;FILE_VERSION" "ProductVersion;PRODUCT_VERSION" "FileDescription;DESCRIPTION"
               "CompanyName;COMPANY" "ProductName;PRODUCT_NAME" "LegalCopyright;COPYRIGHT")
    list(GET pair 0 key)
    list(GET pair 1 arg)
    if(DEFINED V_${arg})
      if(V_${arg} MATCHES "[\r\n]")
        message(FATAL_ERROR "tgf_embed_version(${target}): ${arg} holds a line break")
      endif()
      list(APPEND strings "${key}")
      set(text_${key} "${V_${arg}}")
    endif()
  endforeach()

  # Description for the generator (see src/platform/version_gen.cpp).
  set(desc "file_version ${V_FILE_VERSION}\nproduct_version ${V_PRODUCT_VERSION}\n")
  set(tables "${first}")
  foreach(extra ${V_EXTRA_TRANSLATIONS})
    if(NOT extra MATCHES "^([0-9A-Fa-f]+)(=(.*))?$")
      message(FATAL_ERROR "tgf_embed_version(${target}): bad extra translation \"${extra}\"")
    endif()
    string(TOUPPER "${CMAKE_MATCH_1}" code)
    set(has_own_${code} "${CMAKE_MATCH_2}")
    set(own_file_version_${code} "${CMAKE_MATCH_3}")
    if(NOT code MATCHES "^[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]$")
      message(FATAL_ERROR "tgf_embed_version(${target}): \"${extra}\" must start with eight hexadecimal digits")
    endif()
    list(APPEND tables "${code}")
  endforeach()
  if(NOT V_NO_TRANSLATION)
    foreach(code ${tables})
      string(APPEND desc "translation ${code}\n")
    endforeach()
  endif()
  foreach(code ${tables})
    string(APPEND desc "table ${code}\n")
    foreach(key ${strings})
      set(text "${text_${key}}")
      if(key STREQUAL "FileVersion" AND has_own_${code})
        set(text "${own_file_version_${code}}")
      endif()
      string(APPEND desc "string ${key} ${text}\n")
    endforeach()
    if(has_own_${code} AND NOT "FileVersion" IN_LIST strings)
      string(APPEND desc "string FileVersion ${own_file_version_${code}}\n")
    endif()
  endforeach()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/tgf_version/${target})
  # Written through configure_file so that an unchanged description does not
  # rebuild the target.
  file(WRITE ${dir}/version.txt.in "${desc}")
  configure_file(${dir}/version.txt.in ${dir}/version.txt COPYONLY)
  add_custom_command(
    OUTPUT ${dir}/version_resource.c
    COMMAND tgf_version_gen ${dir}/version.txt ${dir}/version_resource.c
    DEPENDS tgf_version_gen ${dir}/version.txt
    COMMENT "Version information for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/version_resource.c)
endfunction()
