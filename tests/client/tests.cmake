# The client link tests talk to a responder over the real transport.
target_link_libraries(${target} PRIVATE NetWeave)
