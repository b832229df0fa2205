# Writes a delay-import library for a system DLL: every export of its
# ordinary import library, imported on first call instead of at load time.
# Run with cmake -P and
#   -DNM=... -DDLLTOOL=... -DIMPORT_LIB=libuser32.a -DDLL=user32.dll
#   -DUNDERSCORE=ON|OFF (32-bit x86 names carry a leading underscore and @N)
#   -DDEF=out.def -DOUTPUT=out.a
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${IMPORT_LIB} failed")
endif()
if(UNDERSCORE)
  set(prefix "__imp__")
else()
  set(prefix "__imp_")
endif()
string(REGEX MATCHALL " I ${prefix}[A-Za-z0-9_@]+" entries "${symbols}")
set(exports "")
foreach(entry ${entries})
  string(REPLACE " I ${prefix}" "" name "${entry}")
  list(APPEND exports "${name}")
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
list(JOIN exports "\n" lines)
file(WRITE ${DEF} "LIBRARY ${DLL}\nEXPORTS\n${lines}\n")
set(kill_at "")
if(UNDERSCORE)
  set(kill_at -k)
endif()
execute_process(COMMAND ${DLLTOOL} ${kill_at} --input-def ${DEF} --dllname ${DLL} --output-delaylib ${OUTPUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not write the delay-import library for ${DLL}")
endif()
