# Every Windows program of the product carries a version resource made from the project's version
# (VersaoArquivo reads it back, as it reads the ELF note on Linux) and an application manifest:
# UTF-8 as the active code page (paths and texts are UTF-8 inside the programs), asInvoker (no file
# and registry virtualisation), long paths. A program that writes the program folder and controls
# the service asks for administrator rights instead (ADMINISTRADOR): Windows elevates it at start.

function(lumbra_windows_program target description)
  cmake_parse_arguments(ARG "ADMINISTRADOR" "" "" ${ARGN})
  if(ARG_ADMINISTRADOR)
    set(LUMBRA_EXECUTION_LEVEL requireAdministrator)
  else()
    set(LUMBRA_EXECUTION_LEVEL asInvoker)
  endif()
  set(LUMBRA_PROGRAM_NAME ${target})
  set(LUMBRA_PROGRAM_DESCRIPTION "${description}")
  set(LUMBRA_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
  set(LUMBRA_VERSION_TEXT "${PROJECT_VERSION}")
  set(dir ${CMAKE_BINARY_DIR}/windows-resources/${target})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/programa.manifest.in ${dir}/${target}.manifest @ONLY)
  set(LUMBRA_MANIFEST_FILE ${dir}/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/programa.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc $<TARGET_OBJECTS:lumbra_utf8_crt>)
  # No DLLs of the compiler's run-time: a folder of .exe files and the Connector/C DLL is enough.
  target_link_options(${target} PRIVATE -static $<$<CONFIG:Release>:-s>)
endfunction()
