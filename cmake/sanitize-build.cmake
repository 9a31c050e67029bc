# The sanitizer build, build-fuzz/: clang with AddressSanitizer and UndefinedBehaviorSanitizer
# and libFuzzer's coverage in every library. scripts/test runs the unit tests in it and
# scripts/fuzz the fuzz targets, both configuring it with
#   cmake -S . -B build-fuzz -C cmake/sanitize-build.cmake
# -O1 and line tables only: the sanitizers' reports keep their file and line, and a source
# compiles in a fifth less time than at -O2 -g (measured with clang 16).
# clang 16: the unit tests' std::source_location needs clang 15 or later with Debian 12's
# libstdc++ (scripts/deps installs it beside the default clang 14).
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "")
set(WF_SANITIZE ON CACHE BOOL "")
set(WF_FUZZ ON CACHE BOOL "")
set(WF_PLUGINS OFF CACHE BOOL "")
set(WF_BENCH OFF CACHE BOOL "")
