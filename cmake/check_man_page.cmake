# A manual page must format without a single warning: groff -man -ww -z.
execute_process(COMMAND groff -man -ww -z ${PAGE}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT "${warnings}${out}" STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff ended with ${result}:\n${out}${warnings}")
endif()
