# The man page, the shell completions and the Debian package. Everything here is installed for
# both names of the program, vl and velmora.

include(GNUInstallDirs)

# The man page, the copyright file and the changelog carry the project version and the
# maintainer (VELMORA_MAINTAINER).
configure_file(${PROJECT_SOURCE_DIR}/doc/vl.1 ${CMAKE_CURRENT_BINARY_DIR}/vl.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog
               @ONLY)

# The man page and the changelog are installed compressed, as Debian does.
find_program(VELMORA_GZIP gzip REQUIRED)
set(VELMORA_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/vl.1.gz)
set(VELMORA_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
foreach(pair IN ITEMS "${CMAKE_CURRENT_BINARY_DIR}/vl.1|${VELMORA_MANPAGE_GZ}"
                      "${CMAKE_CURRENT_BINARY_DIR}/changelog|${VELMORA_CHANGELOG_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${VELMORA_GZIP} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endforeach()
add_custom_target(velmora_manpage ALL DEPENDS ${VELMORA_MANPAGE_GZ} ${VELMORA_CHANGELOG_GZ})

# Makes `link` a symbolic link to `target` (a name in the same directory) under the install
# prefix, wherever the install is staged.
function(velmora_install_link directory target link)
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${directory}\")
    file(MAKE_DIRECTORY \"\${_dir}\")
    file(CREATE_LINK \"${target}\" \"\${_dir}/${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${_dir}/${link} -> ${target}\")")
endfunction()

install(FILES ${VELMORA_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
velmora_install_link(${CMAKE_INSTALL_MANDIR}/man1 vl.1.gz velmora.1.gz)

set(VELMORA_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/vl.bash
        DESTINATION ${VELMORA_BASH_COMPLETION_DIR} RENAME vl)
velmora_install_link(${VELMORA_BASH_COMPLETION_DIR} vl velmora)

set(VELMORA_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/completions/vl.fish DESTINATION ${VELMORA_FISH_COMPLETION_DIR})
velmora_install_link(${VELMORA_FISH_COMPLETION_DIR} vl.fish velmora.fish)

# zsh looks in vendor-completions for the system's packages (prefix /usr) and in
# site-functions for everything installed locally; the prefix is known only at install time.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"/usr/?\$\")
    set(_zsh_dir vendor-completions)
  else()
    set(_zsh_dir site-functions)
  endif()
  # file(INSTALL) adds DESTDIR itself.
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${_zsh_dir}\"
       TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/completions/_vl\")")

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${VELMORA_CHANGELOG_GZ}
              ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `make package`: a Debian package of the program. Installing and packaging take what is built
# and build nothing themselves (the Makefile builds first), so packaging never compiles the
# test suite and the benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR velmora)
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client of the velmora AI subscription routing service")
set(CPACK_PACKAGE_DESCRIPTION
    "vl (also installed as velmora) signs a machine in to a velmora routing\n\
service, keeps a short-lived route token fresh, starts the coding agents\n\
Codex, OpenCode and Pi with their model traffic sent to the service, shows\n\
the pooled subscriptions' rate-limit usage, adds and removes subscriptions\n\
and switches organizations.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.dev")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl and libidn2 are opened with dlopen on first use, so the dependency scanner cannot
# see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), libidn2-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
