# The companion modules' tests load the modules themselves.
target_link_libraries(${target} PRIVATE NetWeave QdCrypto QdDBMan QdPort OpenSSL::Crypto ${CMAKE_DL_LIBS})
