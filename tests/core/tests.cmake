# The Blowfish tests cross-check the cipher against OpenSSL's legacy Blowfish.
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
