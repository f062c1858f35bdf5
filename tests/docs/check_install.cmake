# Installs the build into a fresh prefix and checks what a user gets: bin/abm, which runs and
# tells its version; the manual page share/man/man1/abm.1, naming the installed examples; and
# the examples in share/doc/abm/examples/, on which the installed abm runs the demo visit.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty place> -DSOURCE_DIR=<repository root>
#         -DVERSION=<x.y.z> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(program "${PREFIX}/bin/abm")
set(manual "${PREFIX}/share/man/man1/abm.1")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "not installed: ${program}\n${output}")
endif()
if(NOT EXISTS "${manual}")
  message(FATAL_ERROR "not installed: ${manual}\n${output}")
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
file(REMOVE_RECURSE "${PREFIX}")
