# The Windows installer (installer.nsi, NSIS), built with the program:
# build/windows/arcela-<version>-setup.exe.
find_program(MAKENSIS makensis REQUIRED)
set(ARCELA_SETUP ${PROJECT_BINARY_DIR}/arcela-${PROJECT_VERSION}-setup.exe)
add_custom_command(OUTPUT ${ARCELA_SETUP}
  COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=$<TARGET_FILE:arcela>
          -DCOM=$<TARGET_FILE:arcela_launcher> -DICON=${ARCELA_ICO} -DOUTFILE=${ARCELA_SETUP}
          ${CMAKE_CURRENT_LIST_DIR}/installer.nsi
  DEPENDS arcela arcela_launcher ${ARCELA_ICO} ${CMAKE_CURRENT_LIST_DIR}/installer.nsi
  COMMENT "Making the installer arcela-${PROJECT_VERSION}-setup.exe")
add_custom_target(installer ALL DEPENDS ${ARCELA_SETUP})
