# The companion modules' tests load the modules themselves.
target_link_libraries(${target} PRIVATE NetWeave QdCrypto QdDBMan QdPort QenNetDbMgrDll OpenSSL::Crypto ${CMAKE_DL_LIBS})
add_dependencies(${target} qdlql-storage)
target_link_libraries(${target} PRIVATE QenMDB PkgConfig::SQLITE3)
