# Extra needs of the core tests: the fake companion modules of the binding tests,
# and OpenSSL's legacy Blowfish, against which the cipher is cross-checked.
include(${CMAKE_CURRENT_LIST_DIR}/test_modules.cmake)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
