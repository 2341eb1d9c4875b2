# velmora_add_translations(<target> PREFIX <resource folder> TS <catalogue.ts>...
#                          [LUPDATE <refresh target> SOURCES <folder>...])
#
# Compiles each catalogue with lrelease and embeds the result in <target> as
# ":/<resource folder>/<catalogue name>.qm" (the .ts name without its last suffix), so
# "langs/zh-CN.ts" becomes ":/langs/zh-CN.qm". Embed into an executable or an OBJECT
# library: a static library drops the resource's registration unless someone calls
# Q_INIT_RESOURCE.
#
# With LUPDATE, `cmake --build build --target <refresh target>` refreshes the catalogues
# from the sources in the SOURCES folders, without locations or obsolete entries, so a
# catalogue changes only where texts do.

find_package(Qt5LinguistTools REQUIRED)

function(velmora_add_translations target)
  cmake_parse_arguments(T "" "PREFIX;LUPDATE" "TS;SOURCES" ${ARGN})
  if(NOT T_PREFIX OR NOT T_TS)
    message(FATAL_ERROR "velmora_add_translations(${target}) needs PREFIX and TS")
  endif()

  set_source_files_properties(${T_TS} PROPERTIES OUTPUT_LOCATION ${CMAKE_CURRENT_BINARY_DIR}/${target}_qm)
  qt5_add_translation(qm_files ${T_TS})

  set(entries "")
  foreach(qm ${qm_files})
    get_filename_component(name ${qm} NAME)
    string(APPEND entries "    <file alias=\"${name}\">${qm}</file>\n")
  endforeach()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${target}_translations.qrc)
  file(GENERATE OUTPUT ${qrc} CONTENT
    "<RCC>\n  <qresource prefix=\"/${T_PREFIX}\">\n${entries}  </qresource>\n</RCC>\n")

  # rcc runs after lrelease: the .qm files are listed as its dependencies.
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_${target}_translations.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND Qt5::rcc --name ${target}_translations --output ${cpp} ${qrc}
    DEPENDS ${qrc} ${qm_files}
    COMMENT "Embedding the translations of ${target}")
  target_sources(${target} PRIVATE ${cpp})

  if(T_LUPDATE)
    set(ts_files "")
    foreach(ts ${T_TS})
      get_filename_component(abs ${ts} ABSOLUTE)
      list(APPEND ts_files ${abs})
    endforeach()
    add_custom_target(${T_LUPDATE}
      COMMAND Qt5::lupdate -silent -locations none -no-obsolete ${T_SOURCES} -ts ${ts_files}
      COMMENT "Refreshing ${ts_files} from the sources"
      VERBATIM)
  endif()
endfunction()
