# Fills a completion script's @WORDS@ with the names of a program's command
# table: the first field of each row of the array TABLE in SOURCE, from
# "TABLE[] = {" to the "};" that closes it, each row beginning {"name", ...
# Usage: cmake -DSOURCE=... -DTABLE=... -DTEMPLATE=... -DOUT=... -P completion_words.cmake
file(READ ${SOURCE} text)
string(FIND "${text}" "${TABLE}[] = {" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${SOURCE}: no table ${TABLE}[] = { for the completion of its names")
endif()
string(SUBSTRING "${text}" ${start} -1 text)
string(FIND "${text}" "\n};" end)
string(SUBSTRING "${text}" 0 ${end} text)
string(REGEX MATCHALL "\n *{\"[A-Za-z0-9_-]+\"" rows "${text}")
set(names)
foreach(r IN LISTS rows)
  string(REGEX REPLACE ".*{\"([^\"]+)\"" "\\1" name "${r}")
  list(APPEND names ${name})
endforeach()
if(NOT names)
  message(FATAL_ERROR "${SOURCE}: the table ${TABLE} has no rows {\"name\", ...}")
endif()
list(JOIN names " " WORDS)
configure_file(${TEMPLATE} ${OUT} @ONLY)
