# Extra needs of the core tests.
include(${CMAKE_CURRENT_LIST_DIR}/test_modules.cmake)
# The Blowfish tests cross-check the cipher against OpenSSL's legacy Blowfish.
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
