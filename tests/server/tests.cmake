# The server tests drive real servers and clients through the NetWeave module.
target_link_libraries(${target} PRIVATE NetWeave)
