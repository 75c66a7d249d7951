# 64-bit ARM Linux, the instruction set of Android's arm64-v8a
# (g++-aarch64-linux-gnu, run under qemu-aarch64-static).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARN_CROSS_TRIPLE aarch64-linux-gnu)
set(TARN_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
