# The power daemon's signal and control-record parsing, and the sleep timer's settings.
kestrun_fuzz(power SOURCES power_fuzz.cpp LIBS sleepwarden_core timerplan_core kestrun_bin_core)
