# The bash completion offers exactly the options `abm --help` lists, and file names after each
# option that takes a FILE, as bash itself runs it.
#
#   cmake -DBASH=<bash> -DABM=<abm> -DCOMPLETION=<abm.bash-completion> -DWORK_DIR=<empty place>
#         -P check_completion.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${ABM}" --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "abm --help gave status ${status}")
endif()
# The option lines of the help: "  -d, --database FILE  ...", "      --record FILE  ..." and
# "      --bank CONNINFO  ..." (an argument that is no file).
set(options "")
set(takes_file "")
string(REPLACE "\n" ";" lines "${help}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +(-[a-z], )?(--[a-z-]+)( [A-Z]+)?  ")
    set(long "${CMAKE_MATCH_2}")
    set(file_argument "")
    if(CMAKE_MATCH_3 STREQUAL " FILE")
      set(file_argument "FILE")
    endif()
    string(REGEX REPLACE ", $" "" short "${CMAKE_MATCH_1}")
    foreach(option ${short} ${long})
      list(APPEND options ${option})
      if(file_argument)
        list(APPEND takes_file ${option})
      endif()
    endforeach()
  endif()
endforeach()
if(NOT options)
  message(FATAL_ERROR "no option found in abm --help:\n${help}")
endif()

# What bash completes, for a word of "-" and after each option, in a folder of one file.
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/bank.txt" "")
function(complete words expected)
  execute_process(COMMAND "${BASH}" --norc --noprofile -c
                          "source '${COMPLETION}' && COMP_WORDS=(${words}) && COMP_CWORD=$(( \${#COMP_WORDS[@]} - 1 )) && _abm && printf '%s\\n' \"\${COMPREPLY[@]}\""
                  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(STRIP "${out}" out)
  string(REPLACE "\n" ";" got "${out}")
  list(SORT got)
  list(SORT expected)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT got STREQUAL expected)
    message(FATAL_ERROR "completing '${words}' gave '${got}' (status ${status}, '${err}'), "
                        "not '${expected}'")
  endif()
endfunction()
complete("abm -" "${options}")
complete("abm --j" "--journal")
foreach(option ${takes_file})
  complete("abm ${option} b" "bank.txt")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
