# Manual pages of the programs, made from their own --help texts by help2man at
# build time into <build>/share/man/man1 and installed into share/man/man1.
#
# qdlql_man_page(<program target> SUMMARY <one line> [HELP_OPTION <option>])
#   HELP_OPTION is the option that prints the whole usage text (default --help).
# Every page hangs off the target qdlql_man_pages (part of the default build).

find_program(QDLQL_HELP2MAN help2man)
set(QDLQL_MAN_FOLDER ${PROJECT_BINARY_DIR}/share/man/man1)
if(NOT TARGET qdlql_man_pages)
  add_custom_target(qdlql_man_pages ALL)
endif()

function(qdlql_man_page program)
  cmake_parse_arguments(ARG "" "SUMMARY;HELP_OPTION" "" ${ARGN})
  if(NOT QDLQL_HELP2MAN)
    message(STATUS "help2man not found: no manual page for ${program}")
    return()
  endif()
  if(NOT ARG_HELP_OPTION)
    set(ARG_HELP_OPTION --help)
  endif()
  set(page ${QDLQL_MAN_FOLDER}/${program}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QDLQL_MAN_FOLDER}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${QDLQL_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
            -DVERSION=${PROJECT_VERSION} -DSUMMARY=${ARG_SUMMARY} -DHELP_OPTION=${ARG_HELP_OPTION} -DPAGE=${page}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HelpToMan.cmake
    DEPENDS ${program} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HelpToMan.cmake
    COMMENT "Manual page ${program}.1"
    VERBATIM)
  add_custom_target(qdlql_man_${program} DEPENDS ${page})
  add_dependencies(qdlql_man_pages qdlql_man_${program})
  install(FILES ${page} DESTINATION share/man/man1)
endfunction()

# The pages of the programs built here (include this file after they are defined).
if(TARGET qdlql)
  qdlql_man_page(qdlql SUMMARY "client of a recorder's playback server" HELP_OPTION --help-all)
endif()
if(TARGET qdlql-host)
  qdlql_man_page(qdlql-host SUMMARY "recorder host serving remote playback" HELP_OPTION --help-all)
endif()
if(TARGET qdlql-storage)
  qdlql_man_page(qdlql-storage SUMMARY "storage system serving recorder folders to storage-mode servers"
                 HELP_OPTION --help-all)
endif()
if(TARGET qdlql-samples)
  qdlql_man_page(qdlql-samples SUMMARY "write a sample recorder folder")
endif()
