# The public-header tests compile small hosts with the project's compilers and load
# the built library.
target_compile_definitions(${target} PRIVATE
  QDLQL_CXX_COMPILER="${CMAKE_CXX_COMPILER}" QDLQL_C_COMPILER="${CMAKE_C_COMPILER}"
  QDLQL_INCLUDE_DIR="${PROJECT_SOURCE_DIR}/include" QDLQL_LIBRARY="$<TARGET_FILE:QDLQLServer>")
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(${target} QDLQLServer QdCrypto QdDBMan)
