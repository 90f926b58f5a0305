# A library found through pkg-config when it is there, else as a header and
# plain libraries:
#   g729a_find_library(<target> PREFIX <prefix> PKG <module> HEADER <header>
#                      LIBRARIES <name>... MESSAGE <text>...)
# makes <target> an interface library that links PkgConfig::<prefix> (the
# pkg-config module <module>) or, without it, adds the folder of <header>
# (cache variable <prefix>_INCLUDE_DIR) and links the libraries <name>...
# (cache variables <NAME>_LIBRARY). If neither way finds the library the
# configuration stops with the concatenated <text>.
function(g729a_find_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;PKG;HEADER" "LIBRARIES;MESSAGE")
  add_library(${target} INTERFACE)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(${arg_PREFIX} QUIET IMPORTED_TARGET ${arg_PKG})
  endif()
  if(TARGET PkgConfig::${arg_PREFIX})
    target_link_libraries(${target} INTERFACE PkgConfig::${arg_PREFIX})
    return()
  endif()

  find_path(${arg_PREFIX}_INCLUDE_DIR ${arg_HEADER})
  set(found ${${arg_PREFIX}_INCLUDE_DIR})
  set(libraries)
  foreach(name IN LISTS arg_LIBRARIES)
    string(TOUPPER ${name} variable)
    find_library(${variable}_LIBRARY ${name})
    if(NOT ${variable}_LIBRARY)
      set(found NO)
    endif()
    list(APPEND libraries ${${variable}_LIBRARY})
  endforeach()
  if(NOT found)
    string(JOIN "" text ${arg_MESSAGE})
    message(FATAL_ERROR "${text}")
  endif()
  target_include_directories(${target} INTERFACE ${${arg_PREFIX}_INCLUDE_DIR})
  target_link_libraries(${target} INTERFACE ${libraries})
endfunction()
