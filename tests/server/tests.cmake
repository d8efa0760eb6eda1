# The server tests drive real servers and clients through the NetWeave module;
# the login tests encipher and decipher with the real crypto module.
target_link_libraries(${target} PRIVATE NetWeave QdCrypto)
add_dependencies(${target} QenNetDbMgrDll qdlql-storage)
target_link_libraries(${target} PRIVATE PkgConfig::SQLITE3)
# The login log tests read the fail2ban filter kept in resources/.
target_compile_definitions(${target} PRIVATE QDLQL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
