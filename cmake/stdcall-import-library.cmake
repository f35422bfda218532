# Makes the import library of a 32-bit Windows DLL whose exports are stdcall functions.
#
# Contract: DEF is the module-definition file the DLL was linked with (undecorated names, each
# with its ordinal); OBJECTS are the DLL's object files, in which each exported function is
# defined under its stdcall name _NAME@BYTES. Writes IMPLIB, in which a caller's reference to
# NAME@BYTES is bound to DLL!NAME by name (ordinal as hint). Fails when an exported name has no
# stdcall definition in OBJECTS, so a function that lost its calling convention stops the build.
#
# cmake -DNM=... -DDLLTOOL=... -DDEF=... -DOBJECTS=a.obj;b.obj -DDLL=Rulox.dll -DIMPLIB=...
#       -DWORK=dir -P stdcall-import-library.cmake
foreach(var NM DLLTOOL DEF OBJECTS DLL IMPLIB WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stdcall-import-library: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only ${OBJECTS}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "stdcall-import-library: ${NM} failed on ${OBJECTS}")
endif()

file(STRINGS ${DEF} lines)
set(decorated "LIBRARY ${DLL}\nEXPORTS\n")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(ordinal ${CMAKE_MATCH_2})
  if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
    message(FATAL_ERROR "stdcall-import-library: ${name} is not defined as a stdcall function")
  endif()
  string(APPEND decorated "    ${name}@${CMAKE_MATCH_1} @${ordinal}\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "stdcall-import-library: ${DEF} lists no exports")
endif()

file(WRITE ${WORK}/stdcall-exports.def "${decorated}")
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${WORK}/stdcall-exports.def
    --dllname ${DLL} --output-lib ${IMPLIB}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "stdcall-import-library: ${DLLTOOL} failed")
endif()
