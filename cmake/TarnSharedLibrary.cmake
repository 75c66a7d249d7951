# How every shared library of the project is linked: its exports named by a
# version script, nothing undefined, read-only relocations, no C++ runtime
# of its own on the dependency list, and LOAD segments aligned for 16 KB
# pages.
#
#   tarn_shared_library(TARGET VERSION_SCRIPT)

# Android devices with 16 KB pages refuse a library whose LOAD segments are
# aligned to 4 KB, so Android gets 16 KB. Linux gets the same wherever its
# linker's default is smaller; aarch64 Linux already defaults to 64 KB (for
# kernels with 64 KB pages) and keeps it.
if(NOT ANDROID AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(TARN_MAX_PAGE_SIZE 65536)
else()
  set(TARN_MAX_PAGE_SIZE 16384)
endif()

if(ANDROID)
  # An APK's libraries are found by file name, so the SONAME is the plain
  # lib*.so; the NDK's static libc++ keeps the C++ runtime inside the
  # library (libc++_shared would have to ship beside it).
  if(DEFINED ANDROID_STL AND NOT ANDROID_STL STREQUAL "c++_static")
    message(FATAL_ERROR "tarn links the C++ runtime statically on Android: configure with "
                        "-DANDROID_STL=c++_static (found ANDROID_STL=${ANDROID_STL})")
  endif()
endif()

function(tarn_shared_library target version_script)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${version_script}")
  target_link_options(${target} PRIVATE
      "-Wl,--version-script=${version_script}"
      -Wl,--no-undefined -Wl,-z,relro -Wl,-z,now -Wl,--as-needed
      "-Wl,-z,max-page-size=${TARN_MAX_PAGE_SIZE}")
  if(NOT ANDROID)
    # Linux: real file libX.so.MAJOR.MINOR.PATCH (project()'s version),
    # SONAME libX.so.MAJOR, dev link libX.so.
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    if(NOT TARN_SANITIZE AND NOT TARN_TSAN)
      # The sanitizer runtimes need the shared C++ runtime.
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
endfunction()
