# Fails when the program imports user32.dll: MessageBoxW is to be looked up by
# name when the first box is due, so that a start that shows no box never
# loads user32.dll, and the one binding then serves every box.
#
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<pellidor.exe> -P no_user32_import.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${status})")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no import table found in ${PROGRAM}")
endif()
string(TOLOWER "${imports}" imports_lower)
if(imports_lower MATCHES "user32\\.dll")
  message(FATAL_ERROR "${PROGRAM} imports user32.dll: ${imports}")
endif()
message(STATUS "imports: ${imports}")
