# The tools tests run real host processes: qdlql-host, qdlql and a small test host that
# loads libQDLQLServer.so itself.
add_executable(qdlql_lib_host ${CMAKE_CURRENT_LIST_DIR}/lib_host.cc)
target_include_directories(qdlql_lib_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(qdlql_lib_host PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
# A test program: out of the program folder; it loads the library by its unversioned link.
set_target_properties(qdlql_lib_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QDLQL_TEST_PROGRAM_DIR})
target_compile_definitions(qdlql_lib_host PRIVATE QDLQL_LIBRARY_LINK="$<TARGET_LINKER_FILE:QDLQLServer>")
target_compile_definitions(${target} PRIVATE QDLQL_LIB_HOST="$<TARGET_FILE:qdlql_lib_host>")
add_dependencies(${target} qdlql_lib_host qdlql-host qdlql QDLQLServer QdCrypto QdDBMan QenNetDbMgrDll qdlql-storage)
# The login tests encipher their credentials with the crypto module.
target_link_libraries(${target} PRIVATE QdCrypto)
# The log-database command test writes sample day files and reads them with SQL.
add_dependencies(${target} qdlql-samples QenMDB)
target_link_libraries(${target} PRIVATE PkgConfig::SQLITE3)
# The account-file tests call the account code of qdlql-host directly.
target_link_libraries(${target} PRIVATE qdlql_host_accounts)
# The terminal-text escaping is tested on its own; the pages come from the build.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools/qdlql/terminal_text.cc)
add_dependencies(${target} qdlql-samples qdlql_man_pages)
