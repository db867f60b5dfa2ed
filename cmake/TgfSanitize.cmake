# TGF_SANITIZE: empty, "address,undefined" or "thread". Applied to every target of
# the tree so that libraries and tests are instrumented alike.
set(TGF_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(TGF_SANITIZE)
  set(_tgf_sanitizers ${TGF_SANITIZE})
  set(_tgf_no_recover undefined)
  # A float cast beyond the target's range (NaN or infinity to an integer) is
  # undefined too, but not part of "undefined".
  if(TGF_SANITIZE MATCHES "undefined")
    string(APPEND _tgf_sanitizers ",float-cast-overflow")
    string(APPEND _tgf_no_recover ",float-cast-overflow")
  endif()
  add_compile_options(-fsanitize=${_tgf_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=${_tgf_no_recover})
  add_link_options(-fsanitize=${_tgf_sanitizers})
endif()

# TGF_FUZZ (a clang build of its own, tests/fuzz): the libraries carry the
# fuzzer's coverage hooks and the sanitizers; only the harnesses link libFuzzer.
if(TGF_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
