# Install rules and the Debian package.
#
# Installed layout (prefix /usr in the package):
#   lib/travkit/           travkit, dvdata, dvctx, dorvane.ctx, travkit.ctx,
#                          travkit-make-program-dir and make-program-dir.sh
#   bin/travkit, ...       symbolic links to lib/travkit/
#   share/man/man1/        travkit.1.gz, dvdata.1.gz, dvctx.1.gz,
#                          travkit-make-program-dir.1.gz
#   share/bash-completion/completions/   travkit, dvdata, dvctx
#   share/doc/travkit/     README.md, CHANGELOG.md, copyright (the licence, in
#                          Debian's format), changelog.gz (Debian's changelog)
#
# The programs find their catalogues the way a build does: drive Y: is the
# directory of the executable resolved through symbolic links, so a program
# started as bin/travkit has lib/travkit/ as its default program directory
# and dvdata finds dorvane.ctx beside itself.  No other lookup is involved.
#
#   cmake --install build --prefix DIR     install into DIR
#   make package                           build/travkit_VERSION_ARCH.deb
set(TRAVKIT_PKG_DIR lib/travkit)
# What the package carries is built with fortified functions (hardening.cmake).
set(TRAVKIT_FORTIFIED travkit dvdata dvctx dvapp dvresources)
foreach(layer ${TRAVKIT_LAYERS})
  list(APPEND TRAVKIT_FORTIFIED dv${layer})
endforeach()
travkit_fortify(${TRAVKIT_FORTIFIED})
# Installing builds nothing: the programs are built first (make package).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

foreach(program travkit dvdata dvctx)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${TRAVKIT_PKG_DIR})
    # A stripped install (the package's) drops the compiler's notes too, as
    # Debian's own packaging does.
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TRAVKIT_PKG_DIR}/${program}\")
      endif()")
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK \"../${TRAVKIT_PKG_DIR}/${program}\" \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ../${TRAVKIT_PKG_DIR}/${program}\")")
    # Man pages are installed compressed, as Debian keeps them.
    install(FILES ${CMAKE_SOURCE_DIR}/man/${program}.1 DESTINATION share/man/man1)
    install(CODE "execute_process(COMMAND gzip -9nf
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/man/man1/${program}.1\")")
    install(FILES ${CMAKE_SOURCE_DIR}/scripts/completion.bash
            DESTINATION share/bash-completion/completions RENAME ${program})
  endif()
endforeach()
if(CATALOGUES)
  install(FILES ${CATALOGUES} DESTINATION ${TRAVKIT_PKG_DIR})
endif()
# The program-directory helper beside the catalogues it copies, with its
# link and man page.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/make-program-dir.sh
                 ${CMAKE_SOURCE_DIR}/scripts/travkit-make-program-dir
        DESTINATION ${TRAVKIT_PKG_DIR})
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/travkit-make-program-dir\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK \"../${TRAVKIT_PKG_DIR}/travkit-make-program-dir\" \"\${link}\" SYMBOLIC)")
install(FILES ${CMAKE_SOURCE_DIR}/man/travkit-make-program-dir.1 DESTINATION share/man/man1)
install(CODE "execute_process(COMMAND gzip -9nf
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/man/man1/travkit-make-program-dir.1\")")
# The documents, the licence in Debian's copyright format and the Debian
# changelog (compressed, as Debian keeps it).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
              ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/travkit)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/changelog DESTINATION share/doc/travkit)
install(CODE "execute_process(COMMAND gzip -9nf
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/travkit/changelog\")")

# The programs, the catalogues and the files the package holds, nothing else:
# what `make run` builds and `make package` needs.
add_custom_target(programs)
foreach(target travkit dvdata dvctx catalogues)
  if(TARGET ${target})
    add_dependencies(programs ${target})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME travkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The contact is a placeholder of the reserved example.org domain until the
# project has a mail address of its own (packaging/changelog names it too).
set(CPACK_PACKAGE_CONTACT "Travkit developers <travkit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "portable set-up utility of the document-management system, with dvdata and dvctx")
set(CPACK_PACKAGE_DESCRIPTION
    "travkit prepares a stand-alone working environment of the document-management
client from the system's shared data directory: word lists, one-record files,
the application list, the client's program files and the viewer libraries.
dvdata administers a data directory (init, load, dump, delete, check,
rebuild); dvctx builds and reads the text catalogues.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the shared libraries the programs link, as
# dpkg-shlibdeps finds them (libc, libstdc++, ncurses); nothing the build
# or the tests need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/\\\\.git/")
include(CPack)
