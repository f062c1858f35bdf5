# Checks that every example block of a document marked as copied still reads, character for
# character, as a contiguous part of the file it was copied from, so the README and the manual
# page cannot drift away from the transcripts and the sample bank.
#
#   cmake -DDOCUMENT=<file> -DSOURCE_DIR=<repository root> -P check_copied_blocks.cmake
#
# Markdown: a line "<!-- copied from PATH -->" followed by a fenced block.
# Manual page: a line ".\" copied from PATH" followed by .EX ... .EE; the roff escapes \- \e
# and \(aq stand for - \ and ' there.
cmake_minimum_required(VERSION 3.25)
file(READ "${DOCUMENT}" text)
get_filename_component(kind "${DOCUMENT}" EXT)
if(kind STREQUAL ".md")
  set(marker "<!-- copied from ")
  set(marker_end " -->")
  set(open "\n```")
  set(close "\n```")
else()
  set(marker ".\\\" copied from ")
  set(marker_end "\n")
  set(open "\n.EX")
  set(close "\n.EE")
endif()

set(checked 0)
set(rest "${text}")
while(TRUE)
  string(FIND "${rest}" "${marker}" at)
  if(at EQUAL -1)
    break()
  endif()
  string(LENGTH "${marker}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "${marker_end}" end)
  string(SUBSTRING "${rest}" 0 ${end} path)
  string(STRIP "${path}" path)

  # The block starts on the line after its opening line and ends with the line before its close.
  string(FIND "${rest}" "${open}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT}: no block after the marker for ${path}")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "\n" start)
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "${close}" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT}: the block copied from ${path} is not closed")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} block)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  if(NOT kind STREQUAL ".md")
    string(REPLACE "\\-" "-" block "${block}")
    string(REPLACE "\\(aq" "'" block "${block}")
    string(REPLACE "\\e" "\\" block "${block}")
  endif()

  if(NOT EXISTS "${SOURCE_DIR}/${path}")
    message(FATAL_ERROR "${DOCUMENT}: a block is copied from ${path}, which does not exist")
  endif()
  file(READ "${SOURCE_DIR}/${path}" source)
  string(FIND "${source}" "${block}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${DOCUMENT}: this block no longer appears in ${path}:\n${block}")
  endif()
  math(EXPR checked "${checked} + 1")
endwhile()

# A document whose markers went unnoticed would pass without checking anything.
if(checked EQUAL 0)
  message(FATAL_ERROR "${DOCUMENT}: no block marked as copied was found")
endif()
message(STATUS "${DOCUMENT}: ${checked} copied blocks match their sources")
