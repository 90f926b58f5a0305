# The decoder's cos, log10 and 10^y (decoder/libm.h): LLVM's correctly
# rounded functions from Debian's libllvmlibc-22-dev, taken out of its static
# archive at build time under private names (cmake/llvm-libm-extract.cmake),
# with glibc's functions as the fallback on x86-64 CPUs without AVX and FMA
# (decoder/libm.cpp). On aarch64, whose base instruction set has FMA, LLVM's
# functions always run. On any other processor the decoder uses the C
# library's functions, and its doubles may differ in their last bits.
#
# A library target takes both parts with
#   g729a_add_libm(<target>)
# which adds the objects of g729a_libm (decoder/libm.cpp) and the extracted
# object G729A_LLVM_LIBM_OBJECT to the target's own objects: a static library
# carries them inside, a shared one links them in (both are position
# independent, and nothing of them is exported), so users of either need no
# LLVM package.

include(CheckCXXSymbolExists)
check_cxx_symbol_exists(__x86_64__ "" G729A_X86_64)
check_cxx_symbol_exists(__aarch64__ "" G729A_AARCH64)
add_library(g729a_libm OBJECT ${PROJECT_SOURCE_DIR}/decoder/libm.cpp)
set_target_properties(g729a_libm PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

if(NOT G729A_X86_64 AND NOT G729A_AARCH64)
  message(WARNING "The processor is neither x86-64 nor aarch64: the decoder uses the C "
    "library's cos, log10 and pow, so its doubles are not guaranteed to be the same as on "
    "x86-64 and aarch64, and may differ in their last bits (the 16-bit output too, rarely).")
  target_compile_definitions(g729a_libm PRIVATE G729A_LLVM_LIBM=0)
  function(g729a_add_libm target)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:g729a_libm>)
  endfunction()
  return()
endif()
target_compile_definitions(g729a_libm PRIVATE G729A_LLVM_LIBM=1)

set(G729A_LLVM_LIBC_ARCHIVE /usr/lib/llvm-22/lib/libllvmlibc.a CACHE FILEPATH
  "LLVM's static C library, from Debian's libllvmlibc-22-dev")

if(NOT EXISTS "${G729A_LLVM_LIBC_ARCHIVE}")
  message(FATAL_ERROR
    "${G729A_LLVM_LIBC_ARCHIVE} not found. The decoder takes its correctly rounded "
    "cos, log10 and exp10 from LLVM's C library: install the Debian package "
    "libllvmlibc-22-dev, which Debian 12 ships in its security suite bookworm-security "
    "(with 'deb http://deb.debian.org/debian-security bookworm-security main' among the "
    "apt sources: sudo apt-get install libllvmlibc-22-dev), or point "
    "G729A_LLVM_LIBC_ARCHIVE at its libllvmlibc.a.")
endif()
foreach(tool CMAKE_AR CMAKE_LINKER CMAKE_OBJCOPY CMAKE_NM)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not found: the binutils ar, ld, objcopy and nm are needed "
      "to take cos, log10 and exp10 out of ${G729A_LLVM_LIBC_ARCHIVE}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_AR}" t "${G729A_LLVM_LIBC_ARCHIVE}"
  OUTPUT_VARIABLE g729a_llvm_members RESULT_VARIABLE g729a_ar_status)
foreach(member cos.cpp.o log10.cpp.o exp10.cpp.o)
  if(NOT g729a_ar_status EQUAL 0 OR NOT g729a_llvm_members MATCHES "(^|\n)${member}\n")
    message(FATAL_ERROR "${G729A_LLVM_LIBC_ARCHIVE} has no member ${member}: it is not the "
      "libllvmlibc.a of libllvmlibc-22-dev (Debian 12, bookworm-security)")
  endif()
endforeach()

set(G729A_LLVM_LIBM_OBJECT ${PROJECT_BINARY_DIR}/llvm_libm/llvm_libm.o)
add_custom_command(
  OUTPUT ${G729A_LLVM_LIBM_OBJECT}
  COMMAND ${CMAKE_COMMAND}
    -DARCHIVE=${G729A_LLVM_LIBC_ARCHIVE} -DOUTPUT=${G729A_LLVM_LIBM_OBJECT}
    -DAR=${CMAKE_AR} -DLINKER=${CMAKE_LINKER} -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM}
    -P ${CMAKE_CURRENT_LIST_DIR}/llvm-libm-extract.cmake
  DEPENDS ${G729A_LLVM_LIBC_ARCHIVE} ${CMAKE_CURRENT_LIST_DIR}/llvm-libm-extract.cmake
  COMMENT "Taking cos, log10 and exp10 out of libllvmlibc.a under private names"
  VERBATIM)
add_custom_target(g729a_llvm_libm DEPENDS ${G729A_LLVM_LIBM_OBJECT})

# Adds the decoder's cos, log10 and 10^y to a library target (see above).
function(g729a_add_libm target)
  set_source_files_properties(${G729A_LLVM_LIBM_OBJECT} TARGET_DIRECTORY ${target}
    PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:g729a_libm> ${G729A_LLVM_LIBM_OBJECT})
  add_dependencies(${target} g729a_llvm_libm)
endfunction()
