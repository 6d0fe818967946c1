# Feature store images of any bytes through what putfeat and showfeat do.
kestrun_fuzz(featurestore SOURCES featurestore_fuzz.cpp LIBS kestrun_featurestore)
