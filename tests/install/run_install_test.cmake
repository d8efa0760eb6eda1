# The install test, run by CTest in script mode: installs the build into a fresh
# prefix, checks the layout, then builds the consumer against the installed
# package twice (find_package and pkg-config) and runs it.
# Needs: BUILD_DIR, WORK_DIR, SOURCE_DIR (the consumer), GENERATOR, CXX,
# CXX_FLAGS, LIBDIR, BINDIR, INCLUDEDIR, DATADIR, SOVERSION, VERSION.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout: the library with its versioned name and links, the companions and
# the language file in the private folder, and the files for consumers.
set(lib ${prefix}/${LIBDIR})
foreach(file
    ${LIBDIR}/libQDLQLServer.so.${VERSION}
    ${LIBDIR}/qdlql/NetWeave.so ${LIBDIR}/qdlql/QdCrypto.so ${LIBDIR}/qdlql/QdDBMan.so
    ${LIBDIR}/qdlql/QdPort.so ${LIBDIR}/qdlql/QenNetDbMgrDll.so ${LIBDIR}/qdlql/Tonrell.so
    ${LIBDIR}/qdlql/QenMDB.so ${LIBDIR}/qdlql/QenEditAVIDllV2.so ${LIBDIR}/qdlql/Pellum_dll_sdk.so
    ${LIBDIR}/qdlql/QDLQLServer.xml
    ${INCLUDEDIR}/QDLQLServer.h
    ${BINDIR}/qdlql-host ${BINDIR}/qdlql ${BINDIR}/qdlql-storage ${BINDIR}/qdlql-samples
    ${DATADIR}/qdlql/QenLan.ini ${DATADIR}/qdlql/systemd/qdlql-host.service
    ${LIBDIR}/cmake/QDLQLServer/QDLQLServerConfig.cmake
    ${LIBDIR}/cmake/QDLQLServer/QDLQLServerConfigVersion.cmake
    ${LIBDIR}/pkgconfig/QDLQLServer.pc)
  if(NOT EXISTS ${prefix}/${file} OR IS_SYMLINK ${prefix}/${file})
    message(FATAL_ERROR "not installed as a file: ${file}")
  endif()
endforeach()
foreach(link libQDLQLServer.so libQDLQLServer.so.${SOVERSION})
  if(NOT IS_SYMLINK ${lib}/${link})
    message(FATAL_ERROR "not a link: ${LIBDIR}/${link}")
  endif()
endforeach()
file(GLOB stray ${prefix}/${BINDIR}/*_tests ${prefix}/${BINDIR}/*_bench ${prefix}/${BINDIR}/*.so
     ${prefix}/${BINDIR}/qdlql_lib_host)
if(stray)
  message(FATAL_ERROR "test or module files among the programs: ${stray}")
endif()

# The library's own name inside it is the versioned one.
find_program(OBJDUMP objdump)
if(OBJDUMP)
  run(${OBJDUMP} -p ${lib}/libQDLQLServer.so.${VERSION})
  if(NOT last_output MATCHES "SONAME +libQDLQLServer\\.so\\.${SOVERSION}\n")
    message(FATAL_ERROR "no versioned SONAME:\n${last_output}")
  endif()
endif()

# A settings folder and a Windows folder of the run's own; its own object namespace.
file(MAKE_DIRECTORY ${WORK_DIR}/config ${WORK_DIR}/windows)
string(RANDOM LENGTH 8 tag)
set(run_env QDLQL_CONFIG_DIR=${WORK_DIR}/config QDLQL_WINDOWS_DIR=${WORK_DIR}/windows
    QDLQL_RUNTIME_DIR=${WORK_DIR} QDLQL_OBJECT_NAMESPACE=install-${tag} HOME=${WORK_DIR})

foreach(kind package pkgconfig)
  set(build ${WORK_DIR}/consumer-${kind})
  set(options -DCMAKE_PREFIX_PATH=${prefix})
  if(kind STREQUAL "pkgconfig")
    set(options -DQDLQL_USE_PKG_CONFIG=ON)
  endif()
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${lib}/pkgconfig
      ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}" ${options})
  run(${CMAKE_COMMAND} --build ${build})
  run(${CMAKE_COMMAND} -E env ${run_env} ${build}/qdlql_consumer ${lib}/qdlql)
  if(NOT last_output MATCHES "CONSUMER OK")
    message(FATAL_ERROR "consumer (${kind}): ${last_output}")
  endif()
endforeach()

# The installed programs start: they find the companions they link (a usage
# text, whatever its exit status, and no loader error).
foreach(program qdlql-host qdlql qdlql-storage qdlql-samples)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${run_env} ${prefix}/${BINDIR}/${program} --help
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status MATCHES "^[0-9]+$" OR "${out}${err}" MATCHES "error while loading shared libraries")
    message(FATAL_ERROR "${program} does not run from the prefix (${status}):\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "install test passed")
