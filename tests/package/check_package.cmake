# Builds the Debian package of the build folder with CPack, as `make package` does, and checks it:
# exactly the files a user should get, root's and with their modes; the binary stripped; the
# compressed manual page naming the packaged examples; Depends worked out from the binary; and
# the unpacked abm runs the demo keys on the packaged bank with the screens of the built one.
#
#   cmake -DCPACK=<cpack> -DBUILD_DIR=<build> -DWORK_DIR=<empty place> -DVERSION=<x.y.z>
#         -P check_package.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB deb "${WORK_DIR}/abm_${VERSION}_*.deb")
list(LENGTH deb count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack gave status ${status} and ${count} packages:\n${output}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Every file, with its mode and owner; directories only need to be there.
run(dpkg-deb -c "${deb}")
string(REPLACE "\n" ";" entries "${out}")
set(files "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^([-l][rwx-]+) ([^ ]+) +[0-9]+ [0-9-]+ [0-9:]+ \\./(.*)$")
    list(APPEND files "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} /${CMAKE_MATCH_3}")
  elseif(NOT entry MATCHES "^drwxr-xr-x root/root " AND NOT entry STREQUAL "")
    message(FATAL_ERROR "unexpected entry in the package: ${entry}")
  endif()
endforeach()
list(SORT files)
set(expected
  "-rw-r--r-- root/root /usr/share/bash-completion/completions/abm"
  "-rw-r--r-- root/root /usr/share/doc/abm/changelog.gz"
  "-rw-r--r-- root/root /usr/share/doc/abm/copyright"
  "-rw-r--r-- root/root /usr/share/doc/abm/examples/demo.keys"
  "-rw-r--r-- root/root /usr/share/doc/abm/examples/mydatabase.txt"
  "-rw-r--r-- root/root /usr/share/man/man1/abm.1.gz"
  "-rwxr-xr-x root/root /usr/bin/abm")
list(SORT expected)
if(NOT files STREQUAL expected)
  string(REPLACE ";" "\n" files "${files}")
  message(FATAL_ERROR "the package holds:\n${files}")
endif()

# Depends, as dpkg-shlibdeps finds them: the C and C++ runtimes with their least versions.
run(dpkg-deb -f "${deb}" Depends)
if(NOT out MATCHES "(^|, )libc6 \\(>= [0-9.]+\\)" OR NOT out MATCHES "(^|, )libstdc\\+\\+6 \\(>= [0-9.]+\\)")
  message(FATAL_ERROR "Depends does not name libc6 and libstdc++6 with versions: ${out}")
endif()

set(root "${WORK_DIR}/root")
run(dpkg-deb -x "${deb}" "${root}")
run(readelf -S -W "${root}/usr/bin/abm")
if(NOT out MATCHES "\\.text" OR out MATCHES "\\.symtab|\\.debug_")
  message(FATAL_ERROR "the packaged abm is not stripped:\n${out}")
endif()
run(gzip -dc "${root}/usr/share/man/man1/abm.1.gz")
string(FIND "${out}" "/usr/share/doc/abm/examples/mydatabase.txt" named)
string(FIND "${out}" ".TH ABM 1" title)
if(named EQUAL -1 OR title EQUAL -1)
  message(FATAL_ERROR "the packaged manual page does not name the packaged examples")
endif()

# The same visit on the packaged bank, from another folder, by the packaged and the built abm.
set(examples "${root}/usr/share/doc/abm/examples")
foreach(which packaged built)
  if(which STREQUAL "packaged")
    set(program "${root}/usr/bin/abm")
  else()
    set(program "${BUILD_DIR}/abm")
  endif()
  execute_process(COMMAND "${program}" -d "${examples}/mydatabase.txt"
                  INPUT_FILE "${examples}/demo.keys" WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE ${which}_status OUTPUT_VARIABLE ${which}_out
                  ERROR_VARIABLE ${which}_err)
endforeach()
string(FIND "${packaged_out}" "Balance Inquiry:" balance)
if(NOT packaged_status EQUAL 0 OR NOT packaged_err STREQUAL "" OR balance EQUAL -1
   OR NOT packaged_out MATCHES "GOODBYE\n$")
  message(FATAL_ERROR "the packaged abm gave status ${packaged_status}, standard error "
                      "'${packaged_err}' and:\n${packaged_out}")
endif()
if(NOT packaged_out STREQUAL built_out OR NOT built_status EQUAL 0 OR NOT built_err STREQUAL "")
  message(FATAL_ERROR "the packaged and the built abm differ on the demo visit")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
