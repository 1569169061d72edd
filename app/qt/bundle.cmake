# flashmere_add_bundle(<target> OUTPUT <file.rcc> ROOT <folder> FILES <paths relative to ROOT>...)
# Builds a resource bundle for the updater with Qt's rcc: the files keep their paths relative to
# ROOT, so a resource script's relative icon and manifest names stay valid inside the bundle.
function(flashmere_add_bundle target)
  cmake_parse_arguments(B "" "OUTPUT;ROOT" "FILES" ${ARGN})
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${target}.qrc)
  set(content "<RCC>\n  <qresource prefix=\"/\">\n")
  set(inputs)
  foreach(f IN LISTS B_FILES)
    string(APPEND content "    <file alias=\"${f}\">${B_ROOT}/${f}</file>\n")
    list(APPEND inputs ${B_ROOT}/${f})
  endforeach()
  string(APPEND content "  </qresource>\n</RCC>\n")
  file(GENERATE OUTPUT ${qrc} CONTENT "${content}")
  get_filename_component(folder ${B_OUTPUT} DIRECTORY)
  add_custom_command(
      OUTPUT ${B_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND Qt6::rcc --binary ${qrc} -o ${B_OUTPUT}
      DEPENDS ${inputs} ${qrc}
      COMMENT "Resource bundle ${B_OUTPUT}")
  add_custom_target(${target} ALL DEPENDS ${B_OUTPUT})
endfunction()
