# Runs help2man on one program (cmake -P, from qdlql_man_page in ManPages.cmake).
# In: HELP2MAN, PROGRAM, NAME, VERSION, SUMMARY, HELP_OPTION, PAGE.
# The program runs in the C locale without a display, so that the page does not
# depend on the machine that builds it. A program whose help still ends with a
# usage status (its text on stderr) gets its page from that text, with a note.
set(ENV{LC_ALL} C)
set(ENV{LANG} C)
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
execute_process(COMMAND ${PROGRAM} ${HELP_OPTION} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE text)
set(source ${PROGRAM})
if(NOT status EQUAL 0)
  if(text STREQUAL "")
    message(FATAL_ERROR "'${PROGRAM} ${HELP_OPTION}' printed nothing (status ${status})")
  endif()
  message(STATUS "${NAME} ${HELP_OPTION} ends with status ${status}: its page is made from that text")
  get_filename_component(folder ${PAGE} DIRECTORY)
  set(stand_in ${folder}/.help-text/${NAME})
  file(WRITE ${stand_in}.txt "${text}")
  file(WRITE ${stand_in} "#!/bin/sh\ncat '${stand_in}.txt'\n")
  file(CHMOD ${stand_in} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(source ${stand_in})
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${SUMMARY}
          --version-string=${NAME}\ ${VERSION} --help-option=${HELP_OPTION} --output=${PAGE}.part ${source}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${PAGE}.part)
  message(FATAL_ERROR "help2man could not make the page of ${NAME} from '${PROGRAM} ${HELP_OPTION}':\n${output}")
endif()
file(RENAME ${PAGE}.part ${PAGE})
