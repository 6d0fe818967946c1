# Shared build helpers.

set(KESTRUN_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
    -Wformat=2 -Wno-format-nonliteral)
if(KESTRUN_WERROR)
  list(APPEND KESTRUN_WARNINGS -Werror)
endif()

# Our own targets get the full warning set; third-party code (googletest) does not.
function(kestrun_target target)
  target_compile_options(${target} PRIVATE ${KESTRUN_WARNINGS})
endfunction()

# A program of the appliance (installed by its row in Install.cmake): links base (and the system library
# when asked, as the appliance's programs link it by name).
function(kestrun_program name)
  cmake_parse_arguments(P "NO_SYSTEM_LIBRARY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KESTRUN_PROGRAMS ${name})
  kestrun_target(${name})
  target_link_libraries(${name} PRIVATE kestrun_base ${P_LIBS})
  if(NOT P_NO_SYSTEM_LIBRARY)
    # Linked by name like on the appliance, even where the program calls nothing in it.
    target_link_libraries(${name} PRIVATE -Wl,--no-as-needed kestrun_bin -Wl,--as-needed)
  endif()
endfunction()
