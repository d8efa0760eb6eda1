# What `cmake --install` puts where: the library (versioned, with its link), the
# companion modules and the language file in the private folder <libdir>/qdlql,
# the public header, the programs, the sample settings and systemd unit under
# <datadir>/qdlql, and the CMake package and pkg-config file for consumers.
include(CMakePackageConfigHelpers)

install(TARGETS QDLQLServer EXPORT QDLQLServerTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/QDLQLServer.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/QDLQLServer.xml DESTINATION ${QDLQL_INSTALL_PRIVATE_DIR})

foreach(program qdlql-host qdlql qdlql-storage qdlql-samples)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${QDLQL_PRIVATE_FROM_PROGRAMS}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Samples for the administrator: the settings file to copy to /etc/qdlql, and a
# systemd unit for qdlql-host.
set(QDLQL_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qdlql)
install(FILES ${PROJECT_SOURCE_DIR}/resources/QenLan.ini DESTINATION ${QDLQL_INSTALL_DATA_DIR})
set(QDLQL_HOST_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/qdlql-host)
set(QDLQL_SAMPLE_INI ${CMAKE_INSTALL_FULL_DATADIR}/qdlql/QenLan.ini)
configure_file(${PROJECT_SOURCE_DIR}/resources/qdlql-host.service.in
               ${PROJECT_BINARY_DIR}/install/qdlql-host.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/qdlql-host.service DESTINATION ${QDLQL_INSTALL_DATA_DIR}/systemd)

# find_package(QDLQLServer): the imported target QDLQLServer::QDLQLServer.
set(QDLQL_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QDLQLServer)
install(EXPORT QDLQLServerTargets NAMESPACE QDLQLServer:: DESTINATION ${QDLQL_INSTALL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/QDLQLServerConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/QDLQLServerConfig.cmake
                              INSTALL_DESTINATION ${QDLQL_INSTALL_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/QDLQLServerConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/QDLQLServerConfig.cmake
              ${PROJECT_BINARY_DIR}/install/QDLQLServerConfigVersion.cmake
        DESTINATION ${QDLQL_INSTALL_CMAKE_DIR})

# pkg-config --cflags --libs QDLQLServer
file(RELATIVE_PATH QDLQL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/install/QDLQLServer.pc.in ${PROJECT_BINARY_DIR}/install/QDLQLServer.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/QDLQLServer.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
