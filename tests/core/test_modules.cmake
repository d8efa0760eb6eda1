# Fake companion modules for the binding and start-up tests, each in a folder of
# its own so that a test can make that folder the program folder:
#   fake/      complete recording QdCrypto.so and QdDBMan.so, and a QdPort.so that is no module
#   broken/    QdCrypto.so without QdFreeCryptBuffer, QdDBMan.so without QenDBMan_ReleaseNetDB
set(QDLQL_TEST_MODULES_DIR ${PROJECT_BINARY_DIR}/test_modules)

function(qdlql_fake_module target folder module)
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/tests/core/fake_modules/fake_companion.cc)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${module}
                        LIBRARY_OUTPUT_DIRECTORY ${QDLQL_TEST_MODULES_DIR}/${folder})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE ${ARGN})
endfunction()

qdlql_fake_module(fake_crypto_full fake QdCrypto FAKE_CRYPTO)
qdlql_fake_module(fake_dbman_full fake QdDBMan FAKE_DBMAN)
qdlql_fake_module(fake_crypto_broken broken QdCrypto FAKE_CRYPTO OMIT_QdFreeCryptBuffer)
qdlql_fake_module(fake_dbman_broken broken QdDBMan FAKE_DBMAN OMIT_QenDBMan_ReleaseNetDB)
file(MAKE_DIRECTORY ${QDLQL_TEST_MODULES_DIR}/fake)
file(WRITE ${QDLQL_TEST_MODULES_DIR}/fake/QdPort.so "this is not a module\n")

add_dependencies(${target} fake_crypto_full fake_dbman_full fake_crypto_broken fake_dbman_broken
                 QdCrypto QdDBMan QdPort)
target_compile_definitions(${target} PRIVATE QDLQL_TEST_MODULES_DIR="${QDLQL_TEST_MODULES_DIR}")
