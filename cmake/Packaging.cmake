# The Debian packages made by `cpack -G DEB` in the build directory, one per
# install component (cmake/Install.cmake says which file goes to which):
#   g729a2pcm     the commands g729a2pcm, g729a2pcm-tree and g729a-decode,
#                 their manual pages
#   libg729a1     the shared library libg729a.so.1
#   libg729a-dev  the headers, the static library, the CMake and pkg-config
#                 files; depends on libg729a1 of the same version
#   python3-g729a the Python module g729a (with -DG729A_BUILD_PYTHON=ON),
#                 which carries the decoder inside; depends on the Python it
#                 is built for, on NumPy and (through dpkg-shlibdeps) on
#                 libsoxr0
# Each one is installed under /usr, with its run-time dependencies found by
# dpkg-shlibdeps, its binaries stripped, and its own copyright and changelog
# under /usr/share/doc/<package>/.
#
# g729a2pcm links the static library, so that the command is one file that
# runs wherever it is copied (as batch runs on other machines do), and its
# package needs no other package of this project.
#
# Adding files to a package: install them with the package's name as
# component, for example
#   install(TARGETS g729a-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
#     COMPONENT g729a2pcm)
# Adding a package: install its files with COMPONENT <package> and add one
# g729a_debian_package() call beside the ones below, for example
#   g729a_debian_package(python3-g729a SECTION python
#     DEPENDS "libg729a1 (= ${G729A_DEB_VERSION})"
#     SUMMARY "G.729 Annex A speech decoder for Python 3"
#     DESCRIPTION "...")
# ARCHITECTURE all marks a package of scripts only (g729a2pcm-tree, were it
# to get a package of its own). A package whose programs or modules load
# libg729a.so.1 names libg729a1 in DEPENDS, as above: dpkg-shlibdeps finds
# the library in the build folder, but not the package it comes in.
# .ci/package.sh checks that every installed file is in exactly one package.

set(G729A_DEB_VERSION ${PROJECT_VERSION})
set(G729A_DEB_LIBRARY_DESCRIPTION
"libg729a decodes speech coded with ITU-T G.729 Annex A (8 kbit/s, 10-byte
frames of 10 ms) into 16-bit samples at 8000 Hz, and also gives each frame's
samples as doubles before rounding. Every decoder is a value that holds one
stream's whole state: any number of them can be used at once, one thread
each. The library prints nothing; it reports what it repaired in a frame
through flags. It has a C interface, which other languages can call too,
and a C++ one.")

# Declares the Debian package made of the install component <package>:
#   g729a_debian_package(<package> SECTION <section> SUMMARY <line>
#     DESCRIPTION <paragraphs> [DEPENDS <dependency>...] [ARCHITECTURE all])
# and installs the copyright and the changelog into share/doc/<package>
# (for a plain `cmake --install` only g729a2pcm's).
function(g729a_debian_package package)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECTION;SUMMARY;DESCRIPTION;ARCHITECTURE" "DEPENDS")
  if(NOT arg_SECTION OR NOT arg_SUMMARY OR NOT arg_DESCRIPTION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "g729a_debian_package(${package}): SECTION, SUMMARY and DESCRIPTION "
      "are needed, and nothing else but DEPENDS and ARCHITECTURE")
  endif()
  string(TOUPPER ${package} component)
  set(prefix CPACK_DEBIAN_${component})
  set(${prefix}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(${prefix}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  set(${prefix}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}" PARENT_SCOPE)
  if(arg_DEPENDS)
    list(JOIN arg_DEPENDS ", " depends)
    set(${prefix}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  endif()
  if(arg_ARCHITECTURE)
    set(${prefix}_PACKAGE_ARCHITECTURE ${arg_ARCHITECTURE} PARENT_SCOPE)
  endif()
  set(G729A_DEBIAN_PACKAGES ${G729A_DEBIAN_PACKAGES} ${package} PARENT_SCOPE)

  if(package STREQUAL PROJECT_NAME)
    set(only_in_package)
  else()
    set(only_in_package EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${G729A_COPYRIGHT} ${G729A_INSTALLED_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${package} ${only_in_package})
endfunction()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_PACKAGE_VENDOR "g729a2pcm developers")
set(CPACK_PACKAGE_CONTACT "g729a2pcm developers <g729a2pcm@example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${G729A_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
# A cross build (cmake/aarch64-linux-gnu.cmake) names the packages'
# architecture and where the target's libraries lie, for dpkg-shlibdeps.
if(G729A_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${G729A_DEB_ARCHITECTURE})
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${G729A_DEB_LIBRARY_DIRS})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# libg729a1's control files. For a package that holds a shared library,
# CPack writes postinst and postrm scripts that run ldconfig, which Debian
# has replaced by a trigger (lintian warns about the scripts and fails
# without the trigger). So that package gets the trigger and its shlibs file
# (what other packages linked with libg729a.so.1 depend on) from here, and
# its run-time dependencies from dpkg-shlibdeps when cpack runs
# (cmake/CPackProject.cmake.in), without the scripts.
set(G729A_DEB_CONTROL_DIR ${PROJECT_BINARY_DIR}/debian/libg729a1)
file(WRITE ${G729A_DEB_CONTROL_DIR}/triggers "activate-noawait ldconfig\n")
file(WRITE ${G729A_DEB_CONTROL_DIR}/shlibs
  "libg729a ${PROJECT_VERSION_MAJOR} libg729a1 (>= ${G729A_DEB_VERSION})\n")
set(CPACK_DEBIAN_LIBG729A1_PACKAGE_SHLIBDEPS OFF)
# Its symbols file is made when cpack runs, from cmake/debian/libg729a1.symbols
# checked against the library by dpkg-gensymbols.
set(G729A_DEB_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/debian/libg729a1.symbols)
set(CPACK_DEBIAN_LIBG729A1_PACKAGE_CONTROL_EXTRA
  ${G729A_DEB_CONTROL_DIR}/triggers ${G729A_DEB_CONTROL_DIR}/shlibs ${G729A_DEB_CONTROL_DIR}/symbols)
find_program(G729A_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(G729A_DPKG_GENSYMBOLS dpkg-gensymbols)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake.in
  ${PROJECT_BINARY_DIR}/CPackProject.cmake.genex @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProject.cmake
  INPUT ${PROJECT_BINARY_DIR}/CPackProject.cmake.genex)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)

g729a_debian_package(g729a2pcm SECTION sound
  SUMMARY "convert G.729 Annex A coded WAV files to 16-bit PCM WAV"
  DESCRIPTION
"g729a2pcm reads a WAV file whose payload is speech coded with ITU-T G.729
Annex A (8 kbit/s, 10-byte frames of 10 ms) and writes the decoded speech
as an ordinary 16-bit mono PCM WAV file at 8000 Hz, which any audio tool
can play or edit. It takes the source and destination paths, has no
options, and reports the outcome in Spanish with a distinct exit code for
each kind of failure. g729a2pcm-tree converts every WAV file under a
folder into the same paths under another, on all cores.

g729a-decode does what that fixed contract cannot: raw frame files as call
recorders keep them, pipes, 32- or 64-bit float output, resampling to
16 kHz or any rate up to 48 kHz (with libsoxr), both parties of a call as
one stereo file, whole folders decoded on every processor, and the calls
of pcap and pcapng network captures (with libpcap): each G.729 RTP stream
or each call into a file of its own, lost packets concealed by the decoder,
with English messages and a JSON report.

The decoder library is in the packages libg729a1 and libg729a-dev.")

g729a_debian_package(libg729a1 SECTION libs
  SUMMARY "G.729 Annex A speech decoder library"
  DESCRIPTION "${G729A_DEB_LIBRARY_DESCRIPTION}

This package contains the shared library.")

g729a_debian_package(libg729a-dev SECTION libdevel
  DEPENDS "libg729a1 (= ${G729A_DEB_VERSION})"
  SUMMARY "G.729 Annex A speech decoder library - development files"
  DESCRIPTION "${G729A_DEB_LIBRARY_DESCRIPTION}

This package contains the headers <g729a/g729a.h>, <g729a/decoder.hpp> and
the original <g729a/decoder.h>, the static library, a CMake package
(find_package(g729a) gives the targets g729a::decoder, static, and
g729a::decoder_shared) and a pkg-config file (g729a).")

if(G729A_BUILD_PYTHON)
  # The extension's file name carries the interpreter's version (cpython-311),
  # so the package needs that version of python3, as Debian's own extension
  # packages do.
  string(REPLACE "." ";" g729a_python_version_parts ${G729A_PYTHON_VERSION})
  list(GET g729a_python_version_parts 1 g729a_python_minor)
  math(EXPR g729a_python_next_minor "${g729a_python_minor} + 1")
  list(GET g729a_python_version_parts 0 g729a_python_major)
  g729a_debian_package(python3-g729a SECTION python
    DEPENDS "python3 (>= ${G729A_PYTHON_VERSION}~)"
            "python3 (<< ${g729a_python_major}.${g729a_python_next_minor})"
            "python3-numpy"
    SUMMARY "G.729 Annex A speech decoder for Python 3, with NumPy arrays"
    DESCRIPTION "The module g729a decodes speech coded with ITU-T G.729 Annex A (8 kbit/s,
10-byte frames of 10 ms) into NumPy arrays of 16-bit or floating-point
samples at 8000 Hz, or resampled with libsoxr: whole streams, files and
file objects, or frame by frame with one decoder per stream.
g729a.convert writes what g729a2pcm writes. Decoding releases the
interpreter's lock, so threads decoding separate streams run in parallel.
An example converts a folder tree on Dask.")
endif()

set(CPACK_COMPONENTS_ALL ${G729A_DEBIAN_PACKAGES})

# A source package holds the tracked sources only.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
