# 32-bit ARM boards (32-bit Raspberry Pi OS, Debian's armhf), every one of
# them: the Pi 1, Zero and Zero W have an ARM1176 (ARMv6, VFPv2, no Thumb-2).
# Debian's armhf toolchain and C library are ARMv7 with Thumb-2 and die there,
# so this builds with the armel cross toolchain (g++-arm-linux-gnueabi, whose
# libraries are ARMv5TE) for ARMv6KZ in ARM state with VFPv2, and links
# statically: the board's own armhf C library plays no part. softfp passes
# floating-point arguments in core registers, the armel calling convention
# its libraries are built for, and still uses the VFP for the arithmetic.
# tools/check-armv6 checks a program's attributes; test binaries run through
# qemu-user-static as that CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# 64-bit time_t, as current 32-bit userlands are built; glibc accepts
# _TIME_BITS=64 only together with _FILE_OFFSET_BITS=64.
set(armv6Flags "-march=armv6kz -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_C_FLAGS_INIT "${armv6Flags} -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "${armv6Flags} -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
# Always static: a program linked against armel's C library would look for
# armel's loader, which no armhf board has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -cpu arm1176)

# Headers and libraries come from the target's tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
