# lanagent: datagram acceptance and dispatch.
kestrun_fuzz(lanagent SOURCES lanagent_fuzz.cpp LIBS lanagent_core)
target_include_directories(fuzz_lanagent PRIVATE ${PROJECT_SOURCE_DIR}/tests/lanagent)
