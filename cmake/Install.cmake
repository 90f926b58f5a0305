# What `cmake --install` puts under the prefix (with the usual GNU
# directories; CMAKE_INSTALL_LIBDIR and the others change them):
#   bin/g729a2pcm                      the command
#   bin/g729a2pcm-tree                 tools/convert-tree: a whole folder on all cores
#   bin/g729a-decode                   the second command (with G729A_BUILD_DECODE)
#   lib/libg729a_decoder.a             the decoder library
#   include/g729a/g729a.h, decoder.hpp, decoder.h   its C, C++ and original interfaces
#   lib/cmake/g729a/                   the package for find_package(g729a),
#                                      which provides the target g729a::decoder
#   share/man/man1/g729a2pcm.1.gz      the manual pages
#   share/man/man1/g729a2pcm-tree.1.gz
#   share/man/man1/g729a-decode.1.gz   (with G729A_BUILD_DECODE)
#   share/doc/g729a2pcm/               copyright and changelog
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(G729A_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/g729a)

# Users of the installed library see the target as g729a::decoder and include
# <g729a/decoder.h>; a project that adds this tree as a subdirectory gets the
# same name through the alias.
set_target_properties(g729a_decoder PROPERTIES EXPORT_NAME decoder)
target_include_directories(g729a_decoder PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_library(g729a::decoder ALIAS g729a_decoder)

install(TARGETS g729a2pcm
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/convert-tree
  DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME g729a2pcm-tree)
if(TARGET g729a-decode)
  install(TARGETS g729a-decode
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS g729a_decoder EXPORT g729aTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The headers under decoder/ are internal to the library.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/g729a/g729a.h
  ${PROJECT_SOURCE_DIR}/include/g729a/decoder.hpp
  ${PROJECT_SOURCE_DIR}/include/g729a/decoder.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/g729a)

install(EXPORT g729aTargets
  NAMESPACE g729a::
  FILE g729aTargets.cmake
  DESTINATION ${G729A_PACKAGE_DIR})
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
  DESTINATION ${G729A_PACKAGE_DIR})

# The manual pages and the changelog are installed compressed with maximum
# compression and without a timestamp, as Debian packages carry them, so that
# the same sources always give the same bytes.
find_program(G729A_GZIP gzip)
set(G729A_MANUALS ${PROJECT_SOURCE_DIR}/doc/g729a2pcm.1 ${PROJECT_SOURCE_DIR}/doc/g729a2pcm-tree.1)
set(G729A_DECODE_MANUAL ${PROJECT_SOURCE_DIR}/doc/g729a-decode.1)
set(G729A_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
if(G729A_GZIP)
  set(G729A_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
  set(G729A_MANUALS_GZ ${G729A_DOC_DIR}/g729a2pcm.1.gz ${G729A_DOC_DIR}/g729a2pcm-tree.1.gz)
  add_custom_command(
    OUTPUT ${G729A_MANUALS_GZ} ${G729A_DOC_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${G729A_DOC_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${G729A_MANUALS} ${G729A_CHANGELOG} ${G729A_DOC_DIR}
    COMMAND ${G729A_GZIP} -9nf ${G729A_DOC_DIR}/g729a2pcm.1 ${G729A_DOC_DIR}/g729a2pcm-tree.1
            ${G729A_DOC_DIR}/changelog
    DEPENDS ${G729A_MANUALS} ${G729A_CHANGELOG}
    COMMENT "Compressing the manual pages and the changelog"
    VERBATIM)
  add_custom_target(g729a_docs ALL
    DEPENDS ${G729A_MANUALS_GZ} ${G729A_DOC_DIR}/changelog.gz)
  install(FILES ${G729A_MANUALS_GZ}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${G729A_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(TARGET g729a-decode)
    add_custom_command(
      OUTPUT ${G729A_DOC_DIR}/g729a-decode.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${G729A_DOC_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy ${G729A_DECODE_MANUAL} ${G729A_DOC_DIR}
      COMMAND ${G729A_GZIP} -9nf ${G729A_DOC_DIR}/g729a-decode.1
      DEPENDS ${G729A_DECODE_MANUAL}
      COMMENT "Compressing the manual page of g729a-decode"
      VERBATIM)
    add_custom_target(g729a_decode_docs ALL DEPENDS ${G729A_DOC_DIR}/g729a-decode.1.gz)
    install(FILES ${G729A_DOC_DIR}/g729a-decode.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
else()
  install(FILES ${G729A_MANUALS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${G729A_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(TARGET g729a-decode)
    install(FILES ${G729A_DECODE_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog's newest entry names the version being packaged.
file(STRINGS ${G729A_CHANGELOG} G729A_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT G729A_CHANGELOG_TOP MATCHES "^g729a2pcm \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog has no entry for version ${PROJECT_VERSION} at its top")
endif()
