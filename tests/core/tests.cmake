# Extra needs of the core tests.
include(${CMAKE_CURRENT_LIST_DIR}/test_modules.cmake)
