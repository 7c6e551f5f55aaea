# The windows' English comes from Qt translation sources (.ts) in the
# repository, compiled with lrelease at build time and embedded in the
# program as the resource ":/i18n/<name>.qm".
find_program(STREVAN_LRELEASE NAMES lrelease lrelease-qt6 HINTS /usr/lib/qt6/bin ${QT6_INSTALL_PREFIX}/bin
             REQUIRED)

function(strevan_embed_translation target ts)
  get_filename_component(name ${ts} NAME_WE)
  get_filename_component(source ${ts} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/i18n)
  set(qm ${dir}/${name}.qm)
  add_custom_command(
    OUTPUT ${qm}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${STREVAN_LRELEASE} -silent -nounfinished ${source} -qm ${qm}
    DEPENDS ${source}
    COMMENT "Compiling ${name}.ts"
    VERBATIM)
  qt_add_resources(${target} "${name}_translation" PREFIX "/i18n" BASE ${dir} FILES ${qm})
endfunction()
