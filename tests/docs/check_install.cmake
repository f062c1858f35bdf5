# Installs the build into a fresh prefix and checks what a user gets: bin/abm, which runs and
# tells its version, and the manual page share/man/man1/abm.1, as written.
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
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${manual}" "${SOURCE_DIR}/doc/abm.1"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed manual page differs from doc/abm.1")
endif()
file(REMOVE_RECURSE "${PREFIX}")
