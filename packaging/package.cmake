# `make package` (cpack -G DEB in a Release build): a Debian package of /usr/bin/abm, stripped,
# its manual page compressed as Debian keeps them, the examples, the copyright and changelog, and
# a bash completion of the options. dpkg-shlibdeps works out Depends from the binary.

# Files only the package carries: in the component deb, which a plain `cmake --install` leaves
# out. The page in the source tree already names /usr/share/doc/abm, where the package puts the
# examples; gzip -n keeps the file's name and time out, so that two builds give the same bytes.
set(ABM_DEB_STAGE "${PROJECT_BINARY_DIR}/deb")
install(CODE "file(MAKE_DIRECTORY \"${ABM_DEB_STAGE}\")
  foreach(pair \"doc/abm.1;abm.1.gz\" \"packaging/changelog;changelog.gz\")
    list(GET pair 0 source)
    list(GET pair 1 target)
    execute_process(COMMAND gzip -9 -n -c \"${PROJECT_SOURCE_DIR}/\${source}\"
                    OUTPUT_FILE \"${ABM_DEB_STAGE}/\${target}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"gzip could not compress \${source}\")
    endif()
  endforeach()" COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES "${ABM_DEB_STAGE}/abm.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES "${ABM_DEB_STAGE}/changelog.gz" packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/abm.bash-completion RENAME abm
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT deb EXCLUDE_FROM_ALL)

set(ABM_MAINTAINER "abm developers <abm-dev@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME abm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};abm;abm;/;${PROJECT_BINARY_DIR};abm;deb;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ABM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libpq is loaded only by a machine given --bank: the in-memory machine runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpq5")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "console simulation of a bank's cash machine
abm simulates the automated banking machine of one bank on the console. It
reads the bank's cards, accounts and balances from a text file, shows its
screens as plain lines of text and acts on single key presses: customers
deposit, withdraw, check balances and transfer between accounts, and an
operator restocks the machine's cash. Keys may also come from a pipe or a
file, which replays a recorded session.
.
The sample bank and a recorded visit are in /usr/share/doc/abm/examples.")
include(CPack)
