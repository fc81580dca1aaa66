# What scripts/build-windows.sh puts into the program folder for an office computer: the three
# programs, the wizard and the Connector/C DLL, one path a line in windows-programs.txt.
function(lumbra_windows_package)
  set(files)
  foreach(t lumbra lmadmin lmupd LumbraSetup)
    list(APPEND files $<TARGET_FILE:${t}>)
  endforeach()
  list(APPEND files ${LUMBRA_MARIADB_DLL})
  list(JOIN files "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/windows-version.txt "${PROJECT_VERSION}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-programs.txt CONTENT "${text}\n")
endfunction()
# Run once the whole tree is configured: the programs' folders come after this file.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumbra_windows_package)
