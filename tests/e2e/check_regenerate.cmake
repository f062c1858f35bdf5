# `make transcripts` on copies of two cases: one left as it is must come out byte for byte the
# same (its pointer, times and run ids masked alike), one whose expected files were spoiled must
# come back as they were.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/cases)
set(unchanged journal_full_visit)
set(spoiled cli_check_refuses_journal)
foreach(name ${unchanged} ${spoiled})
  file(COPY ${CASES_DIR}/${name} DESTINATION ${WORK_DIR}/cases)
endforeach()
foreach(file expected.out expected.err)
  file(WRITE ${WORK_DIR}/cases/${spoiled}/${file} "spoiled\n")
endforeach()
file(WRITE ${WORK_DIR}/cases/${spoiled}/expected.status "7\n")
# The cases by a relative path, as `make transcripts` names them.
execute_process(COMMAND ${TOOL} cases ${unchanged} ${spoiled} WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "regenerating failed (${result}): ${said}")
endif()
if(NOT said STREQUAL "${unchanged}: unchanged\n${spoiled}: updated\n")
  message(FATAL_ERROR "regenerating said:\n${said}")
endif()
foreach(name ${unchanged} ${spoiled})
  file(GLOB expected RELATIVE ${CASES_DIR}/${name} ${CASES_DIR}/${name}/*)
  foreach(file ${expected})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CASES_DIR}/${name}/${file}
                            ${WORK_DIR}/cases/${name}/${file} RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR "${name}/${file} differs after regenerating")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
