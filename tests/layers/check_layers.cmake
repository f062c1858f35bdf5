# Fails on every #include "..." of src/ that points up or across the layers of src/layers.txt,
# naming the file, the include and the rule it breaks, and on a folder whose files are in two
# layers.
#
#   cmake -DSOURCE_DIR=<repository root> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(src "${SOURCE_DIR}/src")

# The table: for each layer, in order, its file patterns as regexes and the layers it may use.
set(layers "")
file(STRINGS "${src}/layers.txt" rows REGEX "^[a-z]")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^([a-z]+) *\\| *([^|]*)\\| *(.*)$" matched "${row}")
  if(NOT matched)
    message(FATAL_ERROR "src/layers.txt: cannot read the row \"${row}\"")
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" uses)
  string(STRIP "${CMAKE_MATCH_3}" patterns)
  if(uses STREQUAL "-")
    set(uses "")
  endif()
  string(REPLACE " " ";" uses_${name} "${uses}")
  set(patterns_${name} "${patterns}")
  set(regexes_${name} "")
  string(REPLACE " " ";" pattern_list "${patterns}")
  foreach(pattern IN LISTS pattern_list)
    string(REPLACE "." "\\." regex "${pattern}")
    string(REPLACE "*" ".*" regex "${regex}")
    list(APPEND regexes_${name} "^${regex}$")
  endforeach()
  list(APPEND layers ${name})
endforeach()

# The layer of a path under src/ into `out`, empty when no row matches it.
function(layer_of path out)
  foreach(name IN LISTS layers)
    foreach(regex IN LISTS regexes_${name})
      if(path MATCHES "${regex}")
        set(${out} ${name} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(failures "")
set(checked 0)
file(GLOB_RECURSE sources RELATIVE "${src}" "${src}/*.h" "${src}/*.cpp")
foreach(source IN LISTS sources)
  layer_of("${source}" from)
  if(from STREQUAL "")
    string(APPEND failures "src/${source}: belongs to no layer of src/layers.txt\n")
    continue()
  endif()
  # A folder is one layer, so that where a file lives says what it may include.
  get_filename_component(folder "${source}" DIRECTORY)
  string(MAKE_C_IDENTIFIER "folder_${folder}" folder_key)
  if(NOT DEFINED ${folder_key})
    set(${folder_key} "${from}")
    set(first_of_${folder_key} "${source}")
  elseif(NOT ${folder_key} STREQUAL from)
    string(APPEND failures
           "src/${source}: is in layer '${from}' but src/${first_of_${folder_key}} of the same "
           "folder is in layer '${${folder_key}}': a folder is one layer\n")
  endif()
  file(STRINGS "${src}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^\"]+)\"" matched "${line}")
    set(header "${CMAKE_MATCH_1}")
    math(EXPR checked "${checked} + 1")
    if(NOT EXISTS "${src}/${header}")
      string(APPEND failures
             "src/${source}: #include \"${header}\" names no file under src/ (write it from src/)\n")
      continue()
    endif()
    layer_of("${header}" to)
    if(to STREQUAL "")
      string(APPEND failures
             "src/${source}: #include \"${header}\": src/${header} belongs to no layer of src/layers.txt\n")
    elseif(NOT to STREQUAL from AND NOT to IN_LIST uses_${from})
      list(JOIN uses_${from} ", " allowed)
      if(allowed STREQUAL "")
        set(allowed "its own layer only")
      else()
        set(allowed "its own layer and ${allowed}")
      endif()
      string(APPEND failures
             "src/${source}: #include \"${header}\" breaks the layers: ${header} is in layer "
             "'${to}', and layer '${from}' (${patterns_${from}}) may include ${allowed} "
             "(src/layers.txt)\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  # Printed as they are, one line each, not wrapped as an error message would be.
  message(NOTICE "${failures}")
  message(FATAL_ERROR "includes against the layers of src/layers.txt: move the code to the room "
                      "its arrows allow, or change the table if the layering itself changes")
endif()
list(LENGTH sources files)
message(STATUS "${checked} includes of ${files} files follow src/layers.txt")
