# 32-bit ARM Linux (ARMv7, hard float), standing in for Android's
# armeabi-v7a (g++-arm-linux-gnueabihf, run under qemu-arm-static).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TARN_CROSS_TRIPLE arm-linux-gnueabihf)
set(TARN_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
