# Cross-builds the core and its tests for 64-bit ARM Linux with Debian's cross compiler, in
# the configuration of the plug-ins (the portable FFT, no BLAS); ctest runs the tests under
# qemu-user, so that the codes and renders of an ARM processor are checked on this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VESK_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VESK_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_CROSS_PREFIX}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${VESK_CROSS_PREFIX})
# GCC notes where its ARM calling convention changed in version 10; everything here is built by
# one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(VESK_CORE_TESTS ON CACHE BOOL "The core and its tests alone")

# Libraries of the target only; programs of the build machine; headers and CMake packages of
# both, for the header-only libraries (Eigen, Spectra) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
