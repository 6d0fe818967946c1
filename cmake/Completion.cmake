# Bash completion of kestrun_cmd, lanagent_client and confsmith, installed where
# bash-completion loads a command's completion by its name. The words each
# offers (kestrun_cmd's entries, the client's commands, confsmith's services) are
# taken from the program's own table at build time (cmake/completion_words.cmake),
# so a row added to the table is offered without a second list to keep.
set(_kestrun_completions ${CMAKE_BINARY_DIR}/completions)
set(_kestrun_completion_outputs)
foreach(row
    "kestrun_cmd     | libkestrun_bin/cmd/main.cpp | kCommands"
    "lanagent_client | lanagent/client/client.cpp  | kCommands"
    "confsmith       | confsmith/cli.cpp           | kServices")
  string(REGEX MATCHALL "[^ |]+" fields "${row}")
  list(GET fields 0 command)
  list(GET fields 1 source)
  list(GET fields 2 table)
  set(template ${PROJECT_SOURCE_DIR}/packaging/completions/${command}.bash.in)
  set(out ${_kestrun_completions}/${command})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/${source} -DTABLE=${table} -DTEMPLATE=${template}
            -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/completion_words.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${template} ${PROJECT_SOURCE_DIR}/cmake/completion_words.cmake
    COMMENT "Bash completion of ${command}" VERBATIM)
  list(APPEND _kestrun_completion_outputs ${out})
  install(FILES ${out} DESTINATION usr/share/bash-completion/completions COMPONENT runtime)
endforeach()
add_custom_target(completions ALL DEPENDS ${_kestrun_completion_outputs})
