# Instrumentation of every target of the build, set before the first one is declared.
if(WF_SANITIZE)
  # float-cast-overflow is not part of gcc's "undefined": a double out of an integer's range.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
# libFuzzer's coverage in every library, so that one sanitizer build serves the unit tests and
# the fuzz targets (tests/fuzz links those with -fsanitize=fuzzer). The sanitizer runtime holds
# empty coverage callbacks for the programs linked without libFuzzer. No comparison tracing: in
# the blocks' inner loops it costs two thirds of the time and finds no more (measured: 2-3 times
# the executions and more edges reached in the same time).
if(WF_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
endif()
