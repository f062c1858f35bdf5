# Installs doc/abm.1 with the path of the installed examples written in, in place of the
# /usr/share/doc/abm that the page shows in the source tree (a system-wide install's folder).
# Run by `cmake --install` (CMAKE_INSTALL_PREFIX is then the prefix being installed to), after
# ABM_MANUAL, ABM_MANUAL_STAGED, ABM_DOCDIR and ABM_MANDIR are set.
foreach(folder ABM_DOCDIR ABM_MANDIR)
  if(NOT IS_ABSOLUTE "${${folder}}")
    set(${folder} "${CMAKE_INSTALL_PREFIX}/${${folder}}")
  endif()
endforeach()
# In roff a backslash must be doubled and a minus sign written \-, or a reader who copies the
# path would get a hyphen.
string(REPLACE "\\" "\\e" docdir "${ABM_DOCDIR}")
string(REPLACE "-" "\\-" docdir "${docdir}")
file(READ "${ABM_MANUAL}" page)
string(REPLACE "/usr/share/doc/abm" "${docdir}" page "${page}")
file(WRITE "${ABM_MANUAL_STAGED}" "${page}")
file(INSTALL DESTINATION "${ABM_MANDIR}/man1" TYPE FILE FILES "${ABM_MANUAL_STAGED}")
