# The file and folder-search command tests talk to a real server over loopback.
target_link_libraries(${target} PRIVATE NetWeave)
