# SPDX-License-Identifier: MIT
# What an install gives other projects, and the Debian packages made from it.
#
# Install components, one Debian package each:
#   Runtime      libscanfx.so.0, libscanfx_platform.so.0 and the sRGB profile
#   Development  the public headers, the libraries' links, scanfx.pc, the CMake package
#   Tool         the scanfx tool, its manual page and bash completion (host/)
#   Python       the Python package scanfx (python/)
include(CMakePackageConfigHelpers)

# Every public header, the generated version header among them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scanfx ${SCANFX_GENERATED_INCLUDE_DIR}/scanfx
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development FILES_MATCHING PATTERN "*.h")

# pkg-config: scanfx.pc is written when installing, with the prefix of that install
# (cmake --install --prefix may name another than the configured one), so that its
# paths are plain ones that pkg-config knows for the system's own under /usr.
install(CODE "
  set(SCANFX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/scanfx.pc.in\" \"${PROJECT_BINARY_DIR}/scanfx.pc\" @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/scanfx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# find_package(scanfx CONFIG): 0.x versions are compatible within a minor version.
set(_scanfx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/scanfx)
install(EXPORT scanfxTargets NAMESPACE scanfx:: DESTINATION ${_scanfx_cmake_dir} COMPONENT Development)
configure_file(${PROJECT_SOURCE_DIR}/cmake/scanfxConfig.cmake.in ${PROJECT_BINARY_DIR}/scanfxConfig.cmake COPYONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/scanfxConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/scanfxConfig.cmake ${PROJECT_BINARY_DIR}/scanfxConfigVersion.cmake
        DESTINATION ${_scanfx_cmake_dir} COMPONENT Development)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)

# cpack -G DEB (in the build folder) makes one package per component, for /usr: a
# build configured with -DCMAKE_INSTALL_PREFIX=/usr, so that its libraries go into the
# multiarch folder. Only at the top level: a parent project packages itself.
if(NOT _scanfx_top)
  return()
endif()
set(CPACK_PACKAGE_NAME scanfx)
set(CPACK_PACKAGE_VENDOR "the scanfx developers")
set(CPACK_PACKAGE_CONTACT "the scanfx developers <scanfx@localhost>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Binaries without their debugging information, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(SCANFX_BUILD_HOST)
  list(APPEND CPACK_COMPONENTS_ALL Tool)
endif()
if(SCANFX_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL Python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://scanfx.invalid")
# The system libraries' packages from dpkg-shlibdeps, which finds scanfx's own
# libraries in the build tree; the dependency on libscanfx0 is the components' below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/boundary ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libscanfx0)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libscanfx-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME scanfx)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-scanfx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The extension is built for one minor version of Python.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy")
if(DEFINED Python3_VERSION_MINOR)
  math(EXPR _scanfx_next_python "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= 3.${Python3_VERSION_MINOR}), python3 (<< 3.${_scanfx_next_python}), python3-numpy")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-dask, python3-distributed")
# Each package's description: its one-line summary, then the text.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "scanfx library: scaling and colour management of scanned images
libscanfx.so scales scanned images bit for bit at 1 to 48 bits per pixel and
converts RGB images between ICC profiles, with Little CMS 2 as the engine.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "scanfx library: development files
The headers, pkg-config file (scanfx.pc) and CMake package (scanfx::scanfx)
for programs that use libscanfx.")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "scanfx tool: scales, converts and scans images
Reads PNM, TIFF, PNG and JPEG files, writes those and PDF, and scans through
SANE, scaling and converting the images with libscanfx.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "scanfx library: Python module
NumPy arrays scaled and converted by libscanfx, image files read and written
as the scanfx tool does, and batches of files over Dask.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS Runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS Runtime)
include(CPack)
