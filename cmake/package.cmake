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

# pkg-config: found from any prefix, by the .pc file's own place.
file(RELATIVE_PATH _scanfx_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/scanfx.pc.in ${PROJECT_BINARY_DIR}/scanfx.pc @ONLY)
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

# cpack -G DEB (in the build folder) makes one package per component, for /usr.
set(CPACK_PACKAGE_NAME scanfx)
set(CPACK_PACKAGE_VENDOR "the scanfx developers")
set(CPACK_PACKAGE_CONTACT "the scanfx developers <scanfx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A scanner driver's image scaling and colour management")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tool Python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://scanfx.invalid")
# The system libraries' packages from dpkg-shlibdeps; scanfx's own as below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libscanfx0)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libscanfx-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME scanfx)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-scanfx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-dask, python3-distributed")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "scanfx library: image scaling and colour management of a scanner driver
 libscanfx.so scales scanned images bit-exactly at 1 to 48 bits per pixel and
 converts RGB images between ICC profiles (Little CMS 2 is the engine).")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "scanfx library: development files
 Headers, pkg-config and CMake package files for programs using libscanfx.")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "scanfx tool: scales, converts and scans images
 Reads and writes PNM, TIFF, PNG and JPEG, writes PDF, scans through SANE.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "scanfx Python module
 NumPy arrays scaled and converted by libscanfx, files read and written as the
 scanfx tool does, and batches over Dask.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS Runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS Runtime)
include(CPack)
