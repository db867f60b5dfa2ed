# TGF_SANITIZE: empty, "address,undefined" or "thread". Applied to every target of
# the tree so that libraries and tests are instrumented alike.
set(TGF_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(TGF_SANITIZE)
  add_compile_options(-fsanitize=${TGF_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${TGF_SANITIZE})
endif()
