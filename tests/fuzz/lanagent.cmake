# lanagent: datagram acceptance and dispatch.
kestrun_fuzz(lanagent SOURCES lanagent_fuzz.cpp LIBS lanagent_core)
target_include_directories(fuzz_lanagent PRIVATE ${PROJECT_SOURCE_DIR}/tests/lanagent)
# lanagent: the records of ACP_SPECIAL, the changes and the interface
# replies, the password descrambler, and the client's handling of replies.
kestrun_fuzz(lanagent_records SOURCES lanagent_records_fuzz.cpp LIBS lanagent_core)
target_include_directories(fuzz_lanagent_records PRIVATE ${PROJECT_SOURCE_DIR}/tests/lanagent)
