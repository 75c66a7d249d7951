# What `cmake --install` puts under the prefix:
#   lib/libtarn.so.X.Y.Z, libtarn.so.X, libtarn.so   (libtarn_curl alike;
#                                                     X.Y.Z is project()'s version)
#   include/tarn/tarn.h, include/tarn/tarn_curl.h
#   bin/tarnctl                                       (RUNPATH $ORIGIN/../lib)
#   lib/cmake/tarn/  tarnConfig.cmake, its version file, tarnTargets.cmake
#   lib/pkgconfig/   tarn.pc, tarn-curl.pc
# (lib is CMAKE_INSTALL_LIBDIR). Both the CMake package and the pkg-config
# files find the prefix from where they lie, so the tree can be installed
# with --prefix or DESTDIR and moved afterwards.
include(CMakePackageConfigHelpers)

set(TARN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tarn")
set(TARN_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

set(TARN_INSTALLED tarn)
install(FILES include/tarn.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tarn")
if(TARGET tarn_curl)
  list(APPEND TARN_INSTALLED tarn_curl)
  install(FILES include/tarn_curl.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tarn")
endif()
install(TARGETS ${TARN_INSTALLED} EXPORT tarnTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET tarnctl)
  install(TARGETS tarnctl RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(EXPORT tarnTargets NAMESPACE tarn:: DESTINATION "${TARN_CMAKE_DIR}")
configure_package_config_file(cmake/tarnConfig.cmake.in
    "${PROJECT_BINARY_DIR}/tarnConfig.cmake" INSTALL_DESTINATION "${TARN_CMAKE_DIR}")
# 1.x promises what 1.0 did: a request for 1.0 is met by any 1.y.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/tarnConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/tarnConfig.cmake"
              "${PROJECT_BINARY_DIR}/tarnConfigVersion.cmake"
        DESTINATION "${TARN_CMAKE_DIR}")

# ${pcfiledir} climbs from the pkg-config folder back to the prefix.
file(RELATIVE_PATH TARN_PC_TO_PREFIX "/prefix/${TARN_PC_DIR}" "/prefix")
configure_file(cmake/tarn.pc.in "${PROJECT_BINARY_DIR}/tarn.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tarn.pc" DESTINATION "${TARN_PC_DIR}")
if(TARGET tarn_curl)
  configure_file(cmake/tarn-curl.pc.in "${PROJECT_BINARY_DIR}/tarn-curl.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/tarn-curl.pc" DESTINATION "${TARN_PC_DIR}")
endif()
