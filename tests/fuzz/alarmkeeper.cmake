# The status monitor's outside input: event lines from its FIFO, the status files it
# reads back, and panelctl's answers.
kestrun_fuzz(alarmkeeper_events SOURCES alarmkeeper_events_fuzz.cpp LIBS alarmkeeper_core)
