# The Debian package made by `cpack -G DEB` in the build directory: the whole
# install tree under /usr, with its run-time dependencies found by
# dpkg-shlibdeps and its binaries stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME g729a2pcm)
set(CPACK_PACKAGE_VENDOR "g729a2pcm developers")
set(CPACK_PACKAGE_CONTACT "g729a2pcm developers <g729a2pcm@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "convert G.729 Annex A coded WAV files to 16-bit PCM WAV")
set(CPACK_PACKAGE_DESCRIPTION
"g729a2pcm reads a WAV file whose payload is speech coded with ITU-T G.729
Annex A (8 kbit/s, 10-byte frames of 10 ms) and writes the decoded speech
as an ordinary 16-bit mono PCM WAV file at 8000 Hz, which any audio tool
can play or edit. It takes the source and destination paths, has no
options, and reports the outcome in Spanish with a distinct exit code for
each kind of failure.

With it comes g729a-decode, for what that fixed contract cannot do: raw
frame files as call recorders keep them, pipes, 32- or 64-bit float
output, resampling to 16 kHz or any rate up to 48 kHz (with libsoxr),
both parties of a call as one stereo file, and whole folders decoded on
every processor, with English messages and a JSON report.

The package also carries the decoder as a static C++ library with its
header <g729a/decoder.h> and a CMake package: find_package(g729a) provides
the target g729a::decoder.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A source package holds the tracked sources only.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
