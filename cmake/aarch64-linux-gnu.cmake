# Cross build for 64-bit ARM Linux with Debian's cross compiler; the tests run under qemu-user.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DWF_PLUGINS=OFF -DWF_BENCH=OFF -DWF_GTEST_SOURCE=/usr/src/googletest
# (scripts/test-portable does this and runs the unit tests.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest runs every test program through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
# GCC contracts a * b + c into one fused operation by default in C++, and every ARM64 processor
# has it; the x86 kernels round each product on its own. Without contraction the generic
# kernels give the same bits on both.
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
