# Cross build for the controller: 32-bit ARM Linux, hard-float (armhf), with
# Debian's cross compiler and the armhf multiarch packages of the libraries
# (libjsoncpp-dev:armhf, libboost-date-time-dev:armhf, libgtest-dev:armhf,
# libgmock-dev:armhf, libmodbus-dev:armhf; see scripts/install-deps).
#
#   cmake -S . -B build/armhf -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Test programs run under qemu-arm user-mode emulation, through CTest and
# through gtest_discover_tests alike.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ADW300_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ADW300_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ADW300_TARGET_TRIPLE}-g++)
# On ARM, GCC notes at each instantiation that the passing of some aggregates
# changed in GCC 7.1. It matters only against code built by an older GCC; the
# host framework is assumed to be built by GCC 7.1 or later (its interface
# uses the C++11 std::string, GCC 5 at least), so the notes are only noise.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch: the target's libraries and their CMake package configurations
# live in /usr/lib/arm-linux-gnueabihf next to the build machine's own, and
# the architecture-independent headers and configurations (Boost headers,
# CLI11) in /usr/include, /usr/share/cmake and /usr/lib/cmake. Searching the
# machine's own prefixes with this library architecture finds the armhf
# builds and never the x86-64 ones (those live under x86_64-linux-gnu).
set(CMAKE_LIBRARY_ARCHITECTURE ${ADW300_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${ADW300_TARGET_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libmodbus): only the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ADW300_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Run target programs under qemu-arm. A binfmt handler for ARM may not be
# registered (containers, CI), so the emulator is named explicitly. Its
# loader prefix is the machine's own root: the armhf loader and libraries of
# the multiarch packages (libc6:armhf, /lib/ld-linux-armhf.so.3) are one
# matching set with the libraries above. The cross toolchain's own copy in
# /usr/arm-linux-gnueabihf must not be the prefix: its loader would be paired
# with the multiarch libc.so.6 of another glibc build, and the mismatch
# crashes in pthread_create.
find_program(ADW300_QEMU_ARM qemu-arm)
if(NOT ADW300_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: install qemu-user (scripts/install-deps)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ADW300_QEMU_ARM} -L /)
