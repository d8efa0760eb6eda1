# Runs help2man on one program (cmake -P, from qdlql_man_page in ManPages.cmake).
# In: HELP2MAN, PROGRAM, NAME, VERSION, SUMMARY, HELP_OPTION, PAGE.
# The program runs in the C locale without a display, so that the page does not
# depend on the machine that builds it.
set(ENV{LC_ALL} C)
set(ENV{LANG} C)
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
execute_process(COMMAND ${PROGRAM} ${HELP_OPTION} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE text)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "'${PROGRAM} ${HELP_OPTION}' ended with status ${status}:\n${text}")
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${SUMMARY}
          --version-string=${NAME}\ ${VERSION} --help-option=${HELP_OPTION} --output=${PAGE}.part ${PROGRAM}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${PAGE}.part)
  message(FATAL_ERROR "help2man could not make the page of ${NAME} from '${PROGRAM} ${HELP_OPTION}':\n${output}")
endif()
file(RENAME ${PAGE}.part ${PAGE})
