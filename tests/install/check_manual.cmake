# The manual page must render with no warning from the formatter.
execute_process(COMMAND ${GROFF} -man -t -Tutf8 -ww -z ${PAGE} ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "the manual page does not render cleanly:\n${warnings}")
endif()
