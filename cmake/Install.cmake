# Installs the shared library with its header, the CMake package
# (find_package(mqxReduce) giving mqx::mqxReduce) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(MQX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/mqxReduce")
set(MQX_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(TARGETS mqxReduce EXPORT mqxReduceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${PROJECT_SOURCE_DIR}/include/mqxReduce.h" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT mqxReduceTargets NAMESPACE mqx:: DESTINATION ${MQX_CMAKE_DIR})

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/mqxReduceConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/mqxReduceConfig.cmake" INSTALL_DESTINATION ${MQX_CMAKE_DIR})
# 1.x serves any request for 1.y with y <= x; 2.0 would break the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/mqxReduceConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/mqxReduceConfig.cmake"
  "${PROJECT_BINARY_DIR}/mqxReduceConfigVersion.cmake" DESTINATION ${MQX_CMAKE_DIR})

# The .pc file finds the prefix from its own place (${pcfiledir}), so that
# `cmake --install --prefix P` and a moved tree give correct paths; an
# absolute libdir or includedir is written as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MQX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(MQX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  string(REGEX REPLACE "[^/]+" ".." _mqx_up "${MQX_PKGCONFIG_DIR}")  # lib/pkgconfig: ../..
  set(MQX_PC_PREFIX "\${pcfiledir}/${_mqx_up}")
  set(MQX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(MQX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(MQX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/mqxReduce.pc.in" "${PROJECT_BINARY_DIR}/mqxReduce.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/mqxReduce.pc" DESTINATION ${MQX_PKGCONFIG_DIR})
