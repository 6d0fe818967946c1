# confsmith: the settings-file and list-file parsers of the settings model and
# the list shaper of the SMB configuration.
kestrun_fuzz(confsmith SOURCES confsmith_fuzz.cpp LIBS confsmith_core)
# The DHCP server's settings parsers and the checks on what they write.
kestrun_fuzz(confsmith_services SOURCES confsmith_services_fuzz.cpp LIBS confsmith_core)
