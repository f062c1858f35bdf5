# Runs abm once on visit.keys and mydatabase.txt under valgrind's memcheck. Passes when memcheck
# finds no invalid access, no use of uninitialised memory and nothing lost (the records the
# machine never frees are still reachable, as they should be), and the visit went where it was
# meant to go and ended with GOODBYE and status 0. The run keeps a journal, so its lines are
# built and written under memcheck too.
# Called with -DVALGRIND=... -DABM=... -DCASE_DIR=... -DWORK_DIR=...
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${CASE_DIR}/mydatabase.txt DESTINATION ${WORK_DIR})
execute_process(
  COMMAND ${VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
          --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
          --track-origins=yes ${ABM} --journal ${WORK_DIR}/journal.jsonl
  WORKING_DIRECTORY ${WORK_DIR}
  INPUT_FILE ${CASE_DIR}/visit.keys
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "abm under memcheck ended with ${status}:\n${err}")
endif()
if(NOT out MATCHES "GOODBYE\n$")
  message(FATAL_ERROR "the visit did not end with GOODBYE")
endif()
# Every flow of the visit was reached, not skipped by a key script gone astray.
foreach(reached "Invalid card number\n" "Card number exists, but invalid PIN\n"
        "Balance Inquiry:\n" "Deposit Receipt:\n" "Withdraw Receipt:\n"
        "Withdraw amount must a multiple of \\$20\n" "Transfer Receipt:\n"
        "No accounts attached to this card\n" "Card locked out \\(disabled\\)\n"
        "Cash in ABM: \\$  10000.00\n" "<\\$10,000--\n" "Day Successfully incremented\n")
  if(NOT out MATCHES "${reached}")
    message(FATAL_ERROR "the visit never showed: ${reached}")
  endif()
endforeach()
file(READ ${WORK_DIR}/journal.jsonl journal)
foreach(line "\"event\":\"withdrawal\"" "\"event\":\"transfer\"" "\"event\":\"cash\""
        "\"event\":\"end\",\"how\":\"cancel\"")
  string(FIND "${journal}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the journal has no ${line}:\n${journal}")
  endif()
endforeach()
string(REGEX MATCH "ERROR SUMMARY: [0-9]+ errors" summary "${err}")
message(STATUS "memcheck: ${summary}")
