# What the Windows cross build needs beyond the toolchain: the header-only libraries taken from
# the build machine, GoogleTest built from source, cpp-httplib as its complete header, the
# system libraries, and Wine as the emulator that runs the tests.

# fmt and nlohmann/json are header-only; their Debian headers serve the cross compiler as they
# are. Only these two folders are exposed, never the rest of /usr/include.
set(VELMORA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VELMORA_HOST_HEADERS})
foreach(folder fmt nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${VELMORA_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()
add_library(velmora_host_headers INTERFACE)
target_include_directories(velmora_host_headers SYSTEM INTERFACE ${VELMORA_HOST_HEADERS})
add_library(fmt::fmt-header-only ALIAS velmora_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS velmora_host_headers)

# Windows 10 1809 or later: the pseudo-console API.
add_compile_definitions(_WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000006 WINVER=0x0A00 UNICODE
                        _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# One self-contained executable each: no mingw runtime DLL beside it.
add_link_options(-static)
# No link time in the PE header: the same objects link to the same executable.
add_link_options(-Wl,--no-insert-timestamp)

# The system DLLs that only some commands use are delay-loaded: Windows maps each one the first
# time one of its functions is called, so `vl --version` starts with kernel32 and the C runtime
# only, as the Linux build opens libcurl on first use (advapi32: only a save builds the
# owner-only DACL). The delay-import libraries are made from
# the toolchain's own import libraries, every export included.
find_program(VELMORA_NM ${VELMORA_MINGW_PREFIX}-nm REQUIRED)
find_program(VELMORA_DLLTOOL ${VELMORA_MINGW_PREFIX}-dlltool REQUIRED)
set(VELMORA_DELAY_DIR ${CMAKE_BINARY_DIR}/delay-imports)
file(MAKE_DIRECTORY ${VELMORA_DELAY_DIR})
foreach(dll winhttp shell32 ole32 ws2_32 bcrypt advapi32)
  find_library(VELMORA_IMPORT_${dll} NAMES lib${dll}.a REQUIRED)
  execute_process(COMMAND ${VELMORA_NM} -g --defined-only ${VELMORA_IMPORT_${dll}}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^__imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(JOIN imports "\n" exports)
  file(WRITE ${VELMORA_DELAY_DIR}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  # dlltool names the library's own symbols after the path of its output: a relative one, so
  # that vl.exe does not carry the path of the build tree.
  execute_process(COMMAND ${VELMORA_DLLTOOL} --input-def ${dll}.def
                          --output-delaylib lib${dll}_delay.a --dllname ${dll}.dll
                  WORKING_DIRECTORY ${VELMORA_DELAY_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
  add_library(velmora_delayed_${dll} STATIC IMPORTED)
  set_target_properties(velmora_delayed_${dll} PROPERTIES
                        IMPORTED_LOCATION ${VELMORA_DELAY_DIR}/lib${dll}_delay.a)
endforeach()

if(VELMORA_BUILD_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gmock gtest_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()

  add_library(velmora_httplib INTERFACE)
  target_include_directories(velmora_httplib SYSTEM INTERFACE
                             ${PROJECT_SOURCE_DIR}/third_party/cpp-httplib)
  target_link_libraries(velmora_httplib INTERFACE velmora_delayed_ws2_32)
  add_library(PkgConfig::HTTPLIB ALIAS velmora_httplib)

  # Tests run under Wine in a prefix of their own inside the build tree.
  set(VELMORA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# GCC 12 for mingw-w64 at -O3 reports out-of-bounds copies inside libstdc++'s inlined string
# code that cannot happen (the same code is clean on Linux); kept off for the files it trips on.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/tui/menu_model.cpp
                            PROPERTIES COMPILE_OPTIONS "-Wno-array-bounds")
