# Fails when a C++ file under src/, tests/ or bench/ is not as .clang-format lays it out, naming
# each file and the command that fixes them all.
#
#   cmake -DSOURCE_DIR=<repository root> -DCLANG_FORMAT=<clang-format> -P check_format.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp"
     "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/tests/*.cpp"
     "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.cpp")
set(unformatted "")
foreach(source IN LISTS sources)
  execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror "${source}"
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE diagnostics)
  if(NOT result EQUAL 0)
    string(APPEND unformatted "${diagnostics}")
    list(APPEND files "${source}")
  endif()
endforeach()
if(files)
  message(NOTICE "${unformatted}")
  list(JOIN files "\n  " listed)
  message(FATAL_ERROR "not formatted as .clang-format says:\n  ${listed}\n"
                      "`make format` formats every file")
endif()
list(LENGTH sources count)
message(STATUS "${count} files formatted as .clang-format says")
