# What `cmake --install` puts under the prefix (with the usual GNU
# directories; CMAKE_INSTALL_LIBDIR and the others change them), and the
# Debian package (cmake/Packaging.cmake) each file goes to:
#   g729a2pcm
#     bin/g729a2pcm                    the command
#     bin/g729a2pcm-tree               tools/convert-tree: a whole folder on all cores
#     bin/g729a-decode                 the second command (with G729A_BUILD_DECODE)
#     share/man/man1/g729a2pcm.1.gz    their manual pages
#     share/man/man1/g729a2pcm-tree.1.gz
#     share/man/man1/g729a-decode.1.gz
#     share/doc/g729a2pcm/             copyright and changelog
#   libg729a1
#     lib/libg729a.so.1 -> libg729a.so.VERSION   the shared library
#   libg729a-dev
#     lib/libg729a.so -> libg729a.so.1 the name programs link with
#     lib/libg729a.a                   the static library, also as
#     lib/libg729a_decoder.a           its name before version 1.1
#     include/g729a/g729a.h, decoder.hpp, decoder.h   the C, C++ and original interfaces
#     lib/cmake/g729a/                 the package for find_package(g729a): targets
#                                      g729a::decoder (static) and g729a::decoder_shared
#     lib/pkgconfig/g729a.pc           the same for pkg-config
#   python3-g729a (with -DG729A_BUILD_PYTHON=ON; python/CMakeLists.txt)
#     lib/python3/dist-packages/g729a/ the module: _g729a.cpython-*.so, __init__.py,
#                                      the extension's stubs and py.typed; under /usr,
#                                      and elsewhere where the interpreter looks for
#                                      that prefix (python/site_dir.py, G729A_PYTHON_DIR)
#     share/doc/python3-g729a/examples/convert_archive.py   the Dask example
# Each package also gets share/doc/<package>/ with the copyright and the
# changelog (cmake/Packaging.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(G729A_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/g729a)

# Users of the installed library see the targets as g729a::decoder and
# g729a::decoder_shared and include <g729a/g729a.h> or <g729a/decoder.hpp>;
# a project that adds this tree as a subdirectory gets the same names through
# the aliases.
set_target_properties(g729a_decoder PROPERTIES EXPORT_NAME decoder)
set_target_properties(g729a_shared PROPERTIES EXPORT_NAME decoder_shared)
foreach(library g729a_decoder g729a_shared)
  target_include_directories(${library} PUBLIC
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
add_library(g729a::decoder ALIAS g729a_decoder)
add_library(g729a::decoder_shared ALIAS g729a_shared)

install(TARGETS g729a2pcm
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT g729a2pcm)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/convert-tree
  DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME g729a2pcm-tree COMPONENT g729a2pcm)
if(TARGET g729a-decode)
  install(TARGETS g729a-decode
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT g729a2pcm)
endif()
# A shared library is not a program: it is installed readable, not
# executable, as Debian wants it.
install(TARGETS g729a_decoder g729a_shared EXPORT g729aTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libg729a-dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT libg729a1 NAMELINK_COMPONENT libg729a-dev)
# The static library's name before version 1.1, for the build scripts of
# existing users.
set(G729A_OLD_STATIC_NAME ${PROJECT_BINARY_DIR}/compat/libg729a_decoder.a)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/compat)
file(CREATE_LINK libg729a.a ${G729A_OLD_STATIC_NAME} SYMBOLIC)
install(FILES ${G729A_OLD_STATIC_NAME}
  DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libg729a-dev)
# The headers under decoder/ are internal to the library.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/g729a/g729a.h
  ${PROJECT_SOURCE_DIR}/include/g729a/decoder.hpp
  ${PROJECT_SOURCE_DIR}/include/g729a/decoder.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/g729a COMPONENT libg729a-dev)

install(EXPORT g729aTargets
  NAMESPACE g729a::
  FILE g729aTargets.cmake
  DESTINATION ${G729A_PACKAGE_DIR} COMPONENT libg729a-dev)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/g729aConfig.cmake.in
  ${PROJECT_BINARY_DIR}/g729aConfig.cmake
  INSTALL_DESTINATION ${G729A_PACKAGE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/g729aConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/g729aConfig.cmake
  ${PROJECT_BINARY_DIR}/g729aConfigVersion.cmake
  DESTINATION ${G729A_PACKAGE_DIR} COMPONENT libg729a-dev)

# pkg-config finds the prefix from where the file lies (${pcfiledir}), as the
# CMake package does, so that the same file serves any prefix and the Debian
# package.
set(G729A_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(G729A_PKGCONFIG_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH G729A_PKGCONFIG_TO_PREFIX /${G729A_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" G729A_PKGCONFIG_TO_PREFIX "${G729A_PKGCONFIG_TO_PREFIX}")
  set(G729A_PKGCONFIG_PREFIX "\${pcfiledir}/${G729A_PKGCONFIG_TO_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(G729A_PKGCONFIG_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(G729A_PKGCONFIG_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/g729a.pc.in ${PROJECT_BINARY_DIR}/g729a.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/g729a.pc
  DESTINATION ${G729A_PKGCONFIG_DIR} COMPONENT libg729a-dev)

# The manual pages and the changelog are installed compressed with maximum
# compression and without a timestamp, as Debian packages carry them, so that
# the same sources always give the same bytes.
find_program(G729A_GZIP gzip)
set(G729A_MANUALS ${PROJECT_SOURCE_DIR}/doc/g729a2pcm.1 ${PROJECT_SOURCE_DIR}/doc/g729a2pcm-tree.1)
if(TARGET g729a-decode)
  list(APPEND G729A_MANUALS ${PROJECT_SOURCE_DIR}/doc/g729a-decode.1)
endif()
# The library's page, g729a(3), goes with the headers in libg729a-dev.
set(G729A_LIBRARY_MANUAL ${PROJECT_SOURCE_DIR}/doc/g729a.3)
set(G729A_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
set(G729A_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/debian/copyright)
if(G729A_GZIP)
  set(G729A_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
  set(G729A_MANUAL_COPIES)
  foreach(manual IN LISTS G729A_MANUALS)
    cmake_path(GET manual FILENAME name)
    list(APPEND G729A_MANUAL_COPIES ${G729A_DOC_DIR}/${name})
  endforeach()
  list(TRANSFORM G729A_MANUAL_COPIES APPEND .gz OUTPUT_VARIABLE G729A_MANUALS_GZ)
  add_custom_command(
    OUTPUT ${G729A_MANUALS_GZ} ${G729A_DOC_DIR}/g729a.3.gz ${G729A_DOC_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${G729A_DOC_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${G729A_MANUALS} ${G729A_LIBRARY_MANUAL} ${G729A_CHANGELOG}
            ${G729A_DOC_DIR}
    COMMAND ${G729A_GZIP} -9nf ${G729A_MANUAL_COPIES} ${G729A_DOC_DIR}/g729a.3
            ${G729A_DOC_DIR}/changelog
    DEPENDS ${G729A_MANUALS} ${G729A_LIBRARY_MANUAL} ${G729A_CHANGELOG}
    COMMENT "Compressing the manual pages and the changelog"
    VERBATIM)
  add_custom_target(g729a_docs ALL
    DEPENDS ${G729A_MANUALS_GZ} ${G729A_DOC_DIR}/g729a.3.gz ${G729A_DOC_DIR}/changelog.gz)
  install(FILES ${G729A_MANUALS_GZ}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT g729a2pcm)
  install(FILES ${G729A_DOC_DIR}/g729a.3.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT libg729a-dev)
  set(G729A_INSTALLED_CHANGELOG ${G729A_DOC_DIR}/changelog.gz)
else()
  install(FILES ${G729A_MANUALS}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT g729a2pcm)
  install(FILES ${G729A_LIBRARY_MANUAL}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT libg729a-dev)
  set(G729A_INSTALLED_CHANGELOG ${G729A_CHANGELOG})
endif()

# The changelog's newest entry and the manual pages' titles name the version
# being built.
file(STRINGS ${G729A_CHANGELOG} G729A_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT G729A_CHANGELOG_TOP MATCHES "^g729a2pcm \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog has no entry for version ${PROJECT_VERSION} at its top")
endif()
foreach(manual IN LISTS G729A_MANUALS G729A_LIBRARY_MANUAL)
  file(STRINGS ${manual} G729A_MANUAL_TITLE REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT G729A_MANUAL_TITLE MATCHES "\"g729a2pcm ${PROJECT_VERSION}\"")
    cmake_path(GET manual FILENAME G729A_MANUAL_NAME)
    message(WARNING "doc/${G729A_MANUAL_NAME} does not name version ${PROJECT_VERSION} in its .TH line")
  endif()
endforeach()
