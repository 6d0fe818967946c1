# confsmith: the settings-file and list-file parsers of the settings model and
# the list shaper of the SMB configuration.
kestrun_fuzz(confsmith SOURCES confsmith_fuzz.cpp LIBS confsmith_core)
