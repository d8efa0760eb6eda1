# The install test: `cmake --install` into a temporary prefix, then a consumer
# built against the installed package (find_package and pkg-config) and run.
set(QDLQL_INSTALL_TEST_FLAGS "")
if(QDLQL_SANITIZE)
  set(QDLQL_INSTALL_TEST_FLAGS "-fsanitize=address,undefined")
endif()
add_test(NAME install.ConsumerOfTheInstalledPackage
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
                 -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer
                 -DGENERATOR=${CMAKE_GENERATOR}
                 -DCXX=${CMAKE_CXX_COMPILER}
                 -DCXX_FLAGS=${QDLQL_INSTALL_TEST_FLAGS}
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DBINDIR=${CMAKE_INSTALL_BINDIR}
                 -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR}
                 -DVERSION=${PROJECT_VERSION} -DSOVERSION=${PROJECT_VERSION_MAJOR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/run_install_test.cmake)
set_tests_properties(install.ConsumerOfTheInstalledPackage PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
