# The list and address parsers of the housekeeping programs.
kestrun_fuzz(housekeeping_lists SOURCES housekeeping_lists_fuzz.cpp LIBS procwarden_core logsized_core benchtools_core kestrun_bin_core)
