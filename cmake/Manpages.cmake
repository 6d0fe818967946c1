# Manual pages, made from the reference pages in docs/ by pandoc at build time.
#
# Each page of docs/ is one manual page: its title line ("title: NAME(S)") gives
# the section, its NAME paragraph the other names it covers ("panelctl, panelmon -
# ..."), installed as links to it. The library's page goes with its header into
# the development package; the programs' pages into the runtime package. Words
# are not hyphenated: the pages are full of names, options and paths that a
# hyphen would change.
find_program(KESTRUN_PANDOC pandoc)
if(NOT KESTRUN_PANDOC)
  message(FATAL_ERROR "pandoc makes the manual pages from docs/ (Debian package pandoc, see scripts/packages.d)")
endif()

set(_kestrun_docs ${PROJECT_SOURCE_DIR}/docs)
# The pages are CommonMark with pipe tables, as the README is, so that they read
# the same on a forge as in the manual; nothing turns into typography or math.
set(_kestrun_markdown commonmark_x-smart-subscript-superscript-emoji-tex_math_dollars-raw_tex-implicit_header_references)
set(_kestrun_man ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${_kestrun_man})
file(GLOB _kestrun_pages CONFIGURE_DEPENDS ${_kestrun_docs}/*.md)
set(_kestrun_man_outputs)
foreach(md IN LISTS _kestrun_pages)
  get_filename_component(page ${md} NAME_WE)
  # The title and the NAME paragraph are read here, so a change to them configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${md})
  file(STRINGS ${md} head LIMIT_COUNT 12)
  string(TOUPPER ${page} upper)
  if(NOT head MATCHES "title: ${upper}\\(([1-8])\\)")
    message(FATAL_ERROR "docs/${page}.md: its title must read \"title: ${upper}(SECTION)\"")
  endif()
  set(section ${CMAKE_MATCH_1})
  if(NOT head MATCHES "# NAME;+([^;]+) - ")
    message(FATAL_ERROR "docs/${page}.md: its NAME paragraph must read \"${page} - what it is\"")
  endif()
  string(REGEX MATCHALL "[^ ,]+" names "${CMAKE_MATCH_1}")
  if(NOT page IN_LIST names)
    message(FATAL_ERROR "docs/${page}.md: its NAME paragraph does not name ${page}")
  endif()

  set(out ${_kestrun_man}/${page}.${section})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${KESTRUN_PANDOC} --standalone --from ${_kestrun_markdown} --to man --lua-filter ${_kestrun_docs}/man.lua
            --metadata "footer=kestrun ${PROJECT_VERSION}" --metadata "header=kestrun manual"
            --metadata hyphenate=false --output ${out} ${md}
    COMMAND gzip -9nf ${out}
    DEPENDS ${md} ${_kestrun_docs}/man.lua
    COMMENT "Manual page ${page}(${section})" VERBATIM)
  list(APPEND _kestrun_man_outputs ${out}.gz)

  if(page STREQUAL "libkestrun_bin")
    set(component development)
  else()
    set(component runtime)
  endif()
  install(FILES ${out}.gz DESTINATION usr/share/man/man${section} COMPONENT ${component})
  foreach(name IN LISTS names)
    if(NOT name STREQUAL page)
      file(CREATE_LINK ${page}.${section}.gz ${_kestrun_man}/${name}.${section}.gz SYMBOLIC)
      install(FILES ${_kestrun_man}/${name}.${section}.gz DESTINATION usr/share/man/man${section}
        COMPONENT ${component})
    endif()
  endforeach()
endforeach()
add_custom_target(manpages ALL DEPENDS ${_kestrun_man_outputs})
