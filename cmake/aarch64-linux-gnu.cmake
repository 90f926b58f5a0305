# Cross build for arm64 (aarch64) with Debian's g++-aarch64-linux-gnu, its
# C library under /usr/aarch64-linux-gnu, and the arm64 libraries that
# `tools/install-deps arm64` unpacks (never installs) into G729A_ARM64_ROOT:
# libllvmlibc-22-dev, libsoxr, libpcap and what it loads, GoogleTest, MPFR
# and GMP. Executables run through qemu-aarch64, CMake's cross-compiling
# emulator: ctest starts the tests with it, and the tests that start a
# command start it with the same emulator (there is no binfmt handler).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(G729A_ARM64_ROOT /opt/g729a2pcm/arm64 CACHE PATH
  "The arm64 libraries unpacked by tools/install-deps arm64")
set(G729A_ARM64_LIBC /usr/aarch64-linux-gnu CACHE PATH
  "The C library of Debian's cross compiler (libc6-arm64-cross)")
if(NOT EXISTS "${G729A_ARM64_ROOT}/usr/lib/llvm-22/lib/libllvmlibc.a")
  message(FATAL_ERROR "${G729A_ARM64_ROOT} holds no arm64 libllvmlibc.a: run "
    "tools/install-deps arm64 as root, or point G729A_ARM64_ROOT at the folder it unpacked")
endif()
# Carried into try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES G729A_ARM64_ROOT G729A_ARM64_LIBC)

set(G729A_LLVM_LIBC_ARCHIVE ${G729A_ARM64_ROOT}/usr/lib/llvm-22/lib/libllvmlibc.a CACHE FILEPATH
  "LLVM's static C library, from Debian's libllvmlibc-22-dev for arm64")

# Headers, libraries and CMake packages of the target only (under these
# roots and any given with -DCMAKE_FIND_ROOT_PATH); programs of the build
# machine.
list(APPEND CMAKE_FIND_ROOT_PATH ${G729A_ARM64_ROOT} ${G729A_ARM64_LIBC})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${G729A_ARM64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${G729A_ARM64_ROOT})

# gmp.h lies in the multiarch include folder; libpcap's and libsystemd's own
# dependencies are found by the linker through -rpath-link.
set(g729a_arm64_libraries
  ${G729A_ARM64_ROOT}/usr/lib/aarch64-linux-gnu ${G729A_ARM64_ROOT}/lib/aarch64-linux-gnu)
string(REPLACE ";" ":" g729a_arm64_library_path "${g729a_arm64_libraries}")
set(CMAKE_C_FLAGS_INIT "-isystem ${G729A_ARM64_ROOT}/usr/include/aarch64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${G729A_ARM64_ROOT}/usr/include/aarch64-linux-gnu")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${g729a_arm64_library_path}")
endforeach()

# qemu-aarch64 with the cross C library as the target's root and the
# unpacked libraries on the target's library path.
find_program(G729A_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${G729A_QEMU_AARCH64} -L ${G729A_ARM64_LIBC} -E LD_LIBRARY_PATH=${g729a_arm64_library_path})

# The Debian packages (cmake/Packaging.cmake) are for arm64, and
# dpkg-shlibdeps finds the libraries they need in the packages' trees
# unpacked under G729A_ARM64_ROOT/debian, each with its symbols file.
set(G729A_DEB_ARCHITECTURE arm64)
file(GLOB G729A_DEB_LIBRARY_DIRS
  ${G729A_ARM64_ROOT}/debian/*/lib/aarch64-linux-gnu ${G729A_ARM64_ROOT}/debian/*/usr/lib/aarch64-linux-gnu)
# Installed under the multiarch folder, as a native build on Debian does
# (GNUInstallDirs does not choose it by itself when cross-compiling).
set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")
