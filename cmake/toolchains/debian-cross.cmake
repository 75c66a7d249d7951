# Shared part of the Debian cross toolchains: the triple's gcc and g++ from
# g++-TRIPLE, libraries and headers only from the cross sysroot
# /usr/TRIPLE, and test programs run under qemu-user with that sysroot as
# the root for the loader and the shared libraries.
#
# The including file sets CMAKE_SYSTEM_PROCESSOR, TARN_CROSS_TRIPLE and
# TARN_CROSS_QEMU (the qemu-user-static binary).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TARN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARN_CROSS_TRIPLE}-g++)

set(TARN_CROSS_SYSROOT /usr/${TARN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TARN_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TARN_CROSS_QEMU_PATH ${TARN_CROSS_QEMU} NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARN_CROSS_QEMU_PATH)
  message(FATAL_ERROR "${TARN_CROSS_QEMU} not found: install qemu-user-static "
                      "(scripts/bootstrap cross does)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARN_CROSS_QEMU_PATH} -L ${TARN_CROSS_SYSROOT})
