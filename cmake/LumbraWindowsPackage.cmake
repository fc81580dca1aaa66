# What scripts/build-windows.sh puts into the program folder for an office computer: every program
# the tree builds (programs that other parts of the tree add are taken when they exist) and the
# Connector/C DLL, one path a line in windows-programs.txt.
function(lumbra_windows_package)
  set(files)
  foreach(t lumbra lmadmin lmupd)
    if(TARGET ${t})
      list(APPEND files $<TARGET_FILE:${t}>)
      # A program added elsewhere in the tree gets its version resource and manifest here.
      get_target_property(stamped ${t} LUMBRA_WINDOWS_PROGRAM)
      if(NOT stamped)
        lumbra_windows_program(${t} "Lumbra - ${t}")
      endif()
    endif()
  endforeach()
  list(APPEND files ${LUMBRA_MARIADB_DLL})
  list(JOIN files "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/windows-version.txt "${PROJECT_VERSION}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-programs.txt CONTENT "${text}\n")
endfunction()
# Run once the whole tree is configured, so that programs added after this file are seen too.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumbra_windows_package)
