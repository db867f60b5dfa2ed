# Settings files in the Windows profile format (GBK bytes, atomic replace).
target_sources(tgf_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/profile.cpp)
