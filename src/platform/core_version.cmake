# Version information in ELF files: the reader, and the build-time generator
# that tgf_embed_version (cmake/TgfVersion.cmake) runs for each target.
target_sources(tgf_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/version_info.cpp)

# The generator runs during the build, so it is built from its own sources
# without the sanitizers: their run-time demands (the thread sanitizer's memory
# layout above all) belong to the tests, not to the build.
add_executable(tgf_version_gen
  ${CMAKE_CURRENT_LIST_DIR}/version_gen.cpp ${CMAKE_CURRENT_LIST_DIR}/version_info.cpp)
target_include_directories(tgf_version_gen PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(TGF_SANITIZE)
  foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(opts tgf_version_gen ${prop})
    if(opts)
      list(FILTER opts EXCLUDE REGEX "^-f(no-)?sanitize")
      set_target_properties(tgf_version_gen PROPERTIES ${prop} "${opts}")
    endif()
  endforeach()
endif()
# A build tool: keep it out of the program's folder.
set_target_properties(tgf_version_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host-tools)

include(TgfVersion)
