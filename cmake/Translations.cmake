# velmora_add_translations(<target> PREFIX <resource folder> TS <catalogue.ts>...)
#
# Compiles each catalogue with lrelease and embeds the result in <target> as
# ":/<resource folder>/<catalogue name>.qm" (the .ts name without its last suffix), so
# "langs/zh-CN.ts" becomes ":/langs/zh-CN.qm". The target needs no AUTORCC of its own.
# Embed into an executable or an OBJECT library: a static library drops the resource's
# registration unless someone calls Q_INIT_RESOURCE.

find_package(Qt5LinguistTools REQUIRED)

function(velmora_add_translations target)
  cmake_parse_arguments(T "" "PREFIX" "TS" ${ARGN})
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
endfunction()
