# The core library: every part of the program but its process entry.

# velmora_core_library(<name> <source>...)
#
# A static library of the program's code with what every build of it needs: the include root,
# the libraries it links, the values the build gives it (version, hosted and pricing URLs) and
# its precompiled headers. The program's own library and the fuzz preset's instrumented one
# (which leaves some folders out) are both made here.
function(velmora_core_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # fmt is used header-only and libcurl, libidn2 and libcrypto are opened on first use, so a
  # command that stays local starts with nothing but the C++ runtime loaded.
  target_link_libraries(${name} PUBLIC fmt::fmt-header-only nlohmann_json::nlohmann_json
                                       Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE
    VELMORA_VERSION="${PROJECT_VERSION}"
    VELMORA_HOSTED_URL="${VELMORA_HOSTED_URL}"
    VELMORA_PRICING_URL="${VELMORA_PRICING_URL}")
  target_precompile_headers(${name} PRIVATE <nlohmann/json.hpp> <string> <vector> <optional>
                            <expected> <fmt/format.h>)
endfunction()
