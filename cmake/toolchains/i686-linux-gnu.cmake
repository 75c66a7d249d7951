# 32-bit x86 Linux, standing in for Android's x86 (g++-i686-linux-gnu, run
# under qemu-i386-static). The cross compiler rather than gcc-multilib,
# which Debian does not let coexist with the other cross compilers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARN_CROSS_TRIPLE i686-linux-gnu)
set(TARN_CROSS_QEMU qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
