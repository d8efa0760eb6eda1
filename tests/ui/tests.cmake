# The dialog tests: the controllers through scripted views, and the Qt windows under
# Qt's offscreen platform (screenshots in <build>/screenshots).
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ui_test_util.cc)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(${target} PRIVATE qdlql_ui Qt6::Widgets Qt6::Test ${CMAKE_DL_LIBS})
target_compile_definitions(${target} PRIVATE QDLQL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           QDLQL_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")
add_dependencies(${target} QDLQLServer)
