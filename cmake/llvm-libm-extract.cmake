# Takes LLVM's correctly rounded cos, log10 and exp10 out of libllvmlibc.a as
# one relocatable object whose only global symbols are private names:
#   decoder_llvmlibc_cos, decoder_llvmlibc_log10, decoder_llvmlibc_exp10.
# Every other symbol of the three archive members (their C names cos, log10
# and exp10, and LLVM's internal helpers and tables) becomes local, so that
# neither the program's own cos nor any other C library function can ever
# resolve to LLVM's code.
#
#   cmake -DARCHIVE=<libllvmlibc.a> -DOUTPUT=<object.o>
#         [-DAR=ar] [-DLINKER=ld] [-DOBJCOPY=objcopy] [-DNM=nm]
#         -P llvm-libm-extract.cmake
#
# The build runs it (cmake/LlvmLibm.cmake), and so does fuzz/run.sh.
cmake_minimum_required(VERSION 3.25)

foreach(required ARCHIVE OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "llvm-libm-extract.cmake: -D${required}=... is required")
  endif()
endforeach()
foreach(tool AR LINKER OBJCOPY NM)
  if(NOT ${tool})
    string(TOLOWER ${tool} program)
    if(program STREQUAL "linker")
      set(program ld)
    endif()
    find_program(${tool} ${program} REQUIRED)
  endif()
endforeach()

# The archive members, and the C name each one defines.
set(members cos.cpp.o log10.cpp.o exp10.cpp.o)
set(functions cos log10 exp10)
# What the members may leave undefined: the C library's errno and the stack
# protector's failure handler, and on aarch64 the stack protector's guard
# value (x86-64 reads it from thread-local storage instead), which glibc
# provides.
set(allowed_undefined __errno_location __stack_chk_fail __stack_chk_guard)

# Runs a tool and stops with its output when it fails.
function(run_tool)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "llvm-libm-extract.cmake: `${command}` failed (${status}):\n${out}${err}")
  endif()
endfunction()

set(work "${OUTPUT}.parts")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

run_tool("${AR}" x "${ARCHIVE}" ${members})
foreach(member IN LISTS members)
  if(NOT EXISTS "${work}/${member}")
    message(FATAL_ERROR "llvm-libm-extract.cmake: ${ARCHIVE} has no member ${member}")
  endif()
endforeach()

# One object, so that the helpers the three share (their weak, COMDAT
# definitions) are kept once before they become local.
run_tool("${LINKER}" -r -o combined.o ${members})

set(rename_arguments)
set(private_names)
foreach(function IN LISTS functions)
  list(APPEND rename_arguments
    --redefine-sym ${function}=decoder_llvmlibc_${function}
    --keep-global-symbol=decoder_llvmlibc_${function})
  list(APPEND private_names decoder_llvmlibc_${function})
endforeach()
run_tool("${OBJCOPY}" ${rename_arguments} combined.o private.o)

# The result must define exactly the private names and need nothing but what
# glibc provides; another version of the archive that breaks this stops the
# build here rather than linking something unexpected.
execute_process(COMMAND "${NM}" -g --defined-only --format=just-symbols private.o
  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE defined COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${NM}" -u --format=just-symbols private.o
  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" defined "${defined}")
string(REGEX REPLACE "\n$" "" undefined "${undefined}")
string(REPLACE "\n" ";" defined "${defined}")
string(REPLACE "\n" ";" undefined "${undefined}")
list(SORT defined)
list(SORT private_names)
if(NOT defined STREQUAL private_names)
  message(FATAL_ERROR "llvm-libm-extract.cmake: the object from ${ARCHIVE} defines "
    "[${defined}], expected exactly [${private_names}]")
endif()
list(REMOVE_ITEM undefined ${allowed_undefined})
if(undefined)
  message(FATAL_ERROR "llvm-libm-extract.cmake: ${members} of ${ARCHIVE} need "
    "[${undefined}], which would have to come from other members of the archive")
endif()

file(COPY_FILE "${work}/private.o" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
