# Small helpers shared by the build files.

# qdlql_glob_sources(<var> <folder>...): every .cc file under the folders, without tests.
function(qdlql_glob_sources out)
  set(result)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cc)
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "_test\\.cc$")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qdlql_companion(<name> SOURCES ...): a companion module built as "<name>.so" in the program folder,
# installed in the private folder (QDLQL_INSTALL_PRIVATE_DIR) where it finds its siblings.
function(qdlql_companion name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION ${QDLQL_INSTALL_PRIVATE_DIR})
endfunction()
