# Tiny shared objects for the codec discovery tests: two with a version note
# (1.0.0.5 and 1.0.1.0) and one without. The tests copy them under codec names.
foreach(variant IN ITEMS v1005 v1010 plain)
  add_library(qdlql_test_codec_${variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/modules/test_codec_module.cc)
  set_target_properties(qdlql_test_codec_${variant} PROPERTIES PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${QDLQL_TEST_MODULE_DIR})
  target_include_directories(qdlql_test_codec_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(qdlql_test_codec_${variant} PRIVATE -Wl,--gc-sections)
  add_dependencies(${target} qdlql_test_codec_${variant})
endforeach()
target_compile_definitions(qdlql_test_codec_v1005 PRIVATE "TEST_MODULE_VERSION=1,0,0,5")
target_compile_definitions(qdlql_test_codec_v1010 PRIVATE "TEST_MODULE_VERSION=1,0,1,0")
target_compile_definitions(${target} PRIVATE
  QDLQL_TEST_CODEC_V1005="$<TARGET_FILE:qdlql_test_codec_v1005>"
  QDLQL_TEST_CODEC_V1010="$<TARGET_FILE:qdlql_test_codec_v1010>"
  QDLQL_TEST_CODEC_PLAIN="$<TARGET_FILE:qdlql_test_codec_plain>")
