# Installation and the CMake package.
#
#   cmake --install <build> --prefix <prefix>
#
# installs
#   lib/libfacetgrade.so*                 the shared library (the four C functions)
#   lib/libfacetgrade_core.a              the grading library behind the C++ interface
#   include/facetgrade/facetgrade.h       the C interface
#   include/facetgrade/grader.hpp, types.hpp   the C++ interface (and mesh_io.hpp,
#   stone_checks.hpp, mesh_fixes.hpp: mesh files, checks, fixes)
#   bin/facetgrade                        the command-line tool (when it is built)
#   lib/facetgrade/facetgrade-drawing.so  its drawing module (Cairo), loaded by the commands that draw
#   share/facetgrade/python/facetgrade_cabi.py the ctypes wrapper of the C interface
#   lib/cmake/facetgrade/                 the package: find_package(facetgrade)
#
# The package gives two imported targets:
#   facetgrade::facetgrade  the shared library with its include directory (C)
#   facetgrade::core        the static grading library for the C++ interface
#                           (gradeFile, gradeMesh); build the consumer with the
#                           same C++ compiler and standard library
include(CMakePackageConfigHelpers)

set(FACETGRADE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/facetgrade
  CACHE STRING "Where the CMake package of facetgrade is installed, below the prefix")

install(TARGETS facetgrade EXPORT facetgradeTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The C++ interface is not exported from the shared library; it comes with the
# static library that implements it.
set_target_properties(facetgrade_core PROPERTIES EXPORT_NAME core)
install(TARGETS facetgrade_core EXPORT facetgradeTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES
    ${PROJECT_SOURCE_DIR}/include/facetgrade/facetgrade.h
    ${PROJECT_SOURCE_DIR}/include/facetgrade/grader.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/types.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/fields.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/json.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/warning.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/stone_geometry.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/measurements.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/version.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/generator.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/sweep.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/mesh_io.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/stone_checks.hpp
    ${PROJECT_SOURCE_DIR}/include/facetgrade/mesh_fixes.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/facetgrade COMPONENT development)

if(TARGET facetgrade_cli)
  install(TARGETS facetgrade_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  if(TARGET facetgrade_drawing)
    install(TARGETS facetgrade_drawing LIBRARY DESTINATION ${FACETGRADE_DRAWING_MODULE_INSTALL_DIR} COMPONENT runtime)
  endif()
endif()

if(EXISTS ${PROJECT_SOURCE_DIR}/python/facetgrade_cabi.py)
  install(FILES ${PROJECT_SOURCE_DIR}/python/facetgrade_cabi.py
    DESTINATION ${CMAKE_INSTALL_DATADIR}/facetgrade/python COMPONENT runtime)
endif()

install(EXPORT facetgradeTargets
  NAMESPACE facetgrade::
  FILE facetgradeTargets.cmake
  DESTINATION ${FACETGRADE_INSTALL_CMAKEDIR} COMPONENT development)

set(_facetgrade_config_in ${PROJECT_BINARY_DIR}/facetgradeConfig.cmake.in)
file(WRITE ${_facetgrade_config_in} [=[
@PACKAGE_INIT@

include(CMakeFindDependencyMacro)
# facetgrade::core links the threads library.
find_dependency(Threads)

include("${CMAKE_CURRENT_LIST_DIR}/facetgradeTargets.cmake")
check_required_components(facetgrade)
]=])
configure_package_config_file(${_facetgrade_config_in}
  ${PROJECT_BINARY_DIR}/facetgradeConfig.cmake
  INSTALL_DESTINATION ${FACETGRADE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/facetgradeConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/facetgradeConfig.cmake
    ${PROJECT_BINARY_DIR}/facetgradeConfigVersion.cmake
  DESTINATION ${FACETGRADE_INSTALL_CMAKEDIR} COMPONENT development)
unset(_facetgrade_config_in)
