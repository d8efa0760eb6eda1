# The companion modules' tests load the modules themselves.
target_link_libraries(${target} PRIVATE NetWeave)
