# The client link tests talk to a responder over the real transport; the
# recorder client tests encipher their logins with the real crypto module.
target_link_libraries(${target} PRIVATE NetWeave QdCrypto)
