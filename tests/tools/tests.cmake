# The tools tests run real host processes: qdlql-host, qdlql and a small test host that
# loads libQDLQLServer.so itself.
add_executable(qdlql_lib_host ${CMAKE_CURRENT_LIST_DIR}/lib_host.cc)
target_include_directories(qdlql_lib_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(qdlql_lib_host PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(${target} qdlql_lib_host qdlql-host qdlql QDLQLServer QdCrypto QdDBMan QenNetDbMgrDll qdlql-storage)
# The login tests encipher their credentials with the crypto module.
target_link_libraries(${target} PRIVATE QdCrypto)
# The terminal-text escaping is tested on its own; the pages come from the build.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/qdlql/terminal_text.cc)
add_dependencies(${target} qdlql-samples qdlql_man_pages)
