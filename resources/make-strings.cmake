# Writes the resource script's STRINGTABLE from strings.inc.
#   cmake -DINPUT=strings.inc -DOUTPUT=strings.rc -P make-strings.cmake
# strings.inc holds C string literals; a resource script writes a double
# quote inside a string as two double quotes, so \" becomes "". The other
# escapes (\n, \\) mean the same in both.
file(STRINGS ${INPUT} lines REGEX "^BIX_TEXT\\(")
set(out "// Generated from strings.inc by make-strings.cmake; do not edit.\nSTRINGTABLE\nBEGIN\n")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^BIX_TEXT\\(([0-9]+), *[A-Za-z0-9_]+, *(\".*\")\\)[ \t]*$")
    message(FATAL_ERROR "strings.inc: cannot read: ${line}")
  endif()
  set(id ${CMAKE_MATCH_1})
  set(text ${CMAKE_MATCH_2})
  string(REPLACE "\\\"" "\"\"" text "${text}")
  string(APPEND out "  ${id}, ${text}\n")
endforeach()
string(APPEND out "END\n")
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
