# Manual pages (written in roff) of the three tools and their bash completion.
set(RUDOVAD_TOOLS_DOC_DIR ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${RUDOVAD_TOOLS_DOC_DIR}/rudovad-query.1 ${RUDOVAD_TOOLS_DOC_DIR}/rudovad-flash.1
              ${RUDOVAD_TOOLS_DOC_DIR}/rudovad-exporter.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a completion by the command's name: one file serves every name.
foreach(tool rudovad-query rudovad-flash rudovad-exporter)
  install(FILES ${RUDOVAD_TOOLS_DOC_DIR}/rudovad.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${tool})
endforeach()
