# The companion modules' tests load the modules themselves.
target_link_libraries(${target} PRIVATE NetWeave QdCrypto QdDBMan QdPort OpenSSL::Crypto ${CMAKE_DL_LIBS})
target_link_libraries(${target} PRIVATE QenMDB PkgConfig::SQLITE3)
