# Resources made at build time by a tool of this tree (emoji sheets, rendered artwork).

# velmora_run_build_tool(OUTPUT <files> TOOL <target> [ARGS <args>] [DEPENDS <files>] COMMENT <text>)
# Runs a Qt tool of the tree to make files, on the offscreen platform and without leak checks.
function(velmora_run_build_tool)
  cmake_parse_arguments(T "" "TOOL;COMMENT" "OUTPUT;ARGS;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${T_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=default.warning=false
            ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:${T_TOOL}> ${T_ARGS}
    DEPENDS ${T_TOOL} ${T_DEPENDS}
    COMMENT "${T_COMMENT}"
    VERBATIM)
endfunction()

# velmora_write_qrc(<path> <entries>): a resource collection under "/" holding the given
# "<file ...>...</file>" lines.
function(velmora_write_qrc path entries)
  file(CONFIGURE OUTPUT ${path}
    CONTENT "<RCC>\n  <qresource prefix=\"/\">\n${entries}  </qresource>\n</RCC>\n")
endfunction()
