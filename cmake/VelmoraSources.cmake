# Source lists and dependency checks shared by the project's CMakeLists.

include(CheckIncludeFileCXX)

# velmora_sources(<out-var> <folder>...)
#
# Every .cpp under the folders, found again whenever a file is added or removed, less the
# backends of other platforms: `*_posix.cpp` builds on UNIX only and `*_windows.cpp` on WIN32
# only. Portable files carry no suffix.
function(velmora_sources out)
  set(patterns)
  foreach(folder IN LISTS ARGN)
    list(APPEND patterns ${folder}/*.cpp)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  if(NOT UNIX)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  endif()
  if(NOT WIN32)
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  list(SORT sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# velmora_require_header(<header> <debian-package>)
#
# Stops the configure step with the package to install when <header> cannot be compiled
# against. For libraries whose headers the build needs but whose shared objects are only
# opened at run time, so no link step would notice their absence.
function(velmora_require_header header package)
  string(MAKE_C_IDENTIFIER "VELMORA_HAVE_${header}" variable)
  string(TOUPPER ${variable} variable)
  check_include_file_cxx(${header} ${variable})
  if(NOT ${variable})
    # Looked for again on the next configure, once the package is there.
    unset(${variable} CACHE)
    message(FATAL_ERROR
            "${header} was not found. Install the Debian package ${package} "
            "(scripts/install-deps installs every package the build needs).")
  endif()
endfunction()
