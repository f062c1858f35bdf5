# Installs the build into a fresh prefix as `make install` does (stripped) and checks what a user
# gets: bin/abm, stripped, which runs and tells its version; the manual page
# share/man/man1/abm.1, naming the installed examples; and the examples in
# share/doc/abm/examples/, on which the installed abm runs the demo visit. Then uninstalls as
# `make uninstall` does: no file of the install is left, and a file that was there before stays.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty place> -DSOURCE_DIR=<repository root>
#         -DVERSION=<x.y.z> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
# Someone else's file in a shared folder, which the uninstall must leave alone.
file(WRITE "${PREFIX}/bin/not-abm" "kept\n")
# One component at a time, each writing a manifest of its own (install_manifest_<component>.txt):
# the build's install_manifest.txt stays that of the user's last `make install`.
set(manifest "")
foreach(component abm manual)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
                          --component ${component}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed (${status}):\n${output}")
  endif()
  file(READ "${BUILD_DIR}/install_manifest_${component}.txt" listed)
  string(APPEND manifest "${listed}\n")
endforeach()

set(program "${PREFIX}/bin/abm")
set(manual "${PREFIX}/share/man/man1/abm.1")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "not installed: ${program}\n${output}")
endif()
if(NOT EXISTS "${manual}")
  message(FATAL_ERROR "not installed: ${manual}\n${output}")
endif()

# Stripped: no symbol table, no debugging sections.
execute_process(COMMAND readelf -S -W "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE sections)
if(NOT status EQUAL 0 OR NOT sections MATCHES "\\.text" OR sections MATCHES "\\.symtab|\\.debug_")
  message(FATAL_ERROR "the installed abm is not stripped (readelf status ${status}):\n${sections}")
endif()
execute_process(COMMAND "${program}" --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version STREQUAL "abm ${VERSION}\n")
  message(FATAL_ERROR "the installed abm --version gave status ${status} and '${version}'")
endif()
# The installed page is doc/abm.1 with the examples' installed folder in place of the source
# tree's /usr/share/doc/abm, written for roff (a minus sign as \-, a backslash as \e).
set(docdir "${PREFIX}/share/doc/abm")
string(REPLACE "\\" "\\e" roff_docdir "${docdir}")
string(REPLACE "-" "\\-" roff_docdir "${roff_docdir}")
file(READ "${manual}" installed_page)
file(READ "${SOURCE_DIR}/doc/abm.1" source_page)
string(FIND "${installed_page}" "/usr/share/doc/abm" left_over)
if(NOT left_over EQUAL -1)
  message(FATAL_ERROR "the installed manual page still names /usr/share/doc/abm")
endif()
string(REPLACE "${roff_docdir}" "/usr/share/doc/abm" restored "${installed_page}")
if(NOT restored STREQUAL source_page)
  message(FATAL_ERROR "the installed manual page differs from doc/abm.1 beyond the examples' "
                      "folder ${docdir}")
endif()
# What a reader sees: the installed path, as it must be typed.
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${manual}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE rendered)
  string(FIND "${rendered}" "abm -d ${docdir}/examples/mydatabase.txt" shown)
  if(NOT status EQUAL 0 OR shown EQUAL -1)
    message(FATAL_ERROR "the installed manual page does not show "
                        "'abm -d ${docdir}/examples/mydatabase.txt':\n${rendered}")
  endif()
endif()

# The sample bank and the demo keys, as in examples/, and the installed machine runs the visit
# on them from another folder.
foreach(example mydatabase.txt demo.keys)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${docdir}/examples/${example}"
                          "${SOURCE_DIR}/examples/${example}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "not installed as in examples/: ${docdir}/examples/${example}")
  endif()
endforeach()
execute_process(COMMAND "${program}" -d "${docdir}/examples/mydatabase.txt"
                INPUT_FILE "${docdir}/examples/demo.keys" WORKING_DIRECTORY "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE visit ERROR_VARIABLE errors)
string(FIND "${visit}" "Balance Inquiry:" balance)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR balance EQUAL -1 OR NOT visit MATCHES "GOODBYE\n$")
  message(FATAL_ERROR "the installed abm on the installed examples gave status ${status}, "
                      "standard error '${errors}' and:\n${visit}")
endif()

file(WRITE "${PREFIX}.manifest" "${manifest}")
# A manifest of another prefix is refused, and removes nothing.
execute_process(COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${PREFIX}.manifest -DPREFIX=${PREFIX}/bin
                        -P "${SOURCE_DIR}/packaging/uninstall.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "not under")
  message(FATAL_ERROR "an uninstall from another prefix gave status ${status}:\n${output}")
endif()
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "an uninstall from another prefix removed ${program}")
endif()
# The uninstall takes away every file the install listed, and nothing else.
execute_process(COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${PREFIX}.manifest -DPREFIX=${PREFIX}
                        -P "${SOURCE_DIR}/packaging/uninstall.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
file(GLOB_RECURSE left_folders LIST_DIRECTORIES true RELATIVE "${PREFIX}" "${PREFIX}/share/doc/*")
if(NOT status EQUAL 0 OR NOT left STREQUAL "bin/not-abm" OR left_folders)
  message(FATAL_ERROR "after the uninstall (status ${status}) these are left: ${left} "
                      "${left_folders}\n${output}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
file(REMOVE "${PREFIX}.manifest")
