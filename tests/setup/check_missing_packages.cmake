# setup.sh when packages are missing, with stand-ins for dpkg-query, id, apt-get and sudo on a
# PATH of their own (nothing is installed): a user other than root is told the command that
# installs exactly what is missing, as root with su and with sudo, the sudo line saying so when
# sudo is not there, and gets status 1 with nothing run; root gets them installed by apt-get.
#
#   cmake -DSH=/bin/sh -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -P check_missing_packages.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(bin "${WORK_DIR}/bin")
file(MAKE_DIRECTORY "${bin}")
set(calls "${WORK_DIR}/apt-get-calls")

function(stand_in name body)
  file(WRITE "${bin}/${name}" "#!/bin/sh\n${body}\n")
  file(CHMOD "${bin}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
# Every package of the lists is installed but these two.
stand_in(dpkg-query "case \"$3\" in g++|libpq-dev) exit 1 ;; *) printf 'install ok installed' ;; esac")
stand_in(apt-get "echo \"$*\" >> '${calls}'")
foreach(tool dirname grep)
  find_program(path_of_${tool} ${tool} REQUIRED)
  file(CREATE_LINK "${path_of_${tool}}" "${bin}/${tool}" SYMBOLIC)
endforeach()

# setup.sh check tests as the user `uid`; sets `status`, `said` and `ran` (apt-get's calls).
function(run_setup uid)
  stand_in(id "echo ${uid}")
  file(REMOVE "${calls}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${bin} ${SH} ${SOURCE_DIR}/setup.sh check tests
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  set(ran "")
  if(EXISTS "${calls}")
    file(READ "${calls}" ran)
  endif()
  set(status "${result}" PARENT_SCOPE)
  set(said "${out}${err}" PARENT_SCOPE)
  set(ran "${ran}" PARENT_SCOPE)
endfunction()

function(expect_said text)
  string(FIND "${said}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "setup.sh did not say \"${text}\"; it said:\n${said}")
  endif()
endfunction()

set(install "apt-get update && apt-get install g++ libpq-dev")
foreach(sudo absent present)
  if(sudo STREQUAL "present")
    stand_in(sudo "echo sudo ran >> '${calls}'")
    set(label "or, where sudo lets you act as root:\n")
  else()
    file(REMOVE "${bin}/sudo")
    set(label "or, on a system with sudo (this one has none):\n")
  endif()
  run_setup(1000)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "as a user with sudo ${sudo}, setup.sh ended with ${status}:\n${said}")
  endif()
  if(NOT ran STREQUAL "")
    message(FATAL_ERROR "as a user, setup.sh ran: ${ran}")
  endif()
  expect_said("not installed: g++ libpq-dev\n")
  expect_said("\n  su -c '${install}'\n")
  expect_said("\n${label}  sudo sh -c '${install}'\n")
endforeach()

# As root: apt-get installs exactly what is missing, after an update.
run_setup(0)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "as root, setup.sh ended with ${status}:\n${said}")
endif()
if(NOT ran STREQUAL "update\ninstall -y --no-install-recommends g++ libpq-dev\n")
  message(FATAL_ERROR "as root, apt-get was called as:\n${ran}")
endif()
