# The one place that picks platform files by their name's suffix:
#   *_win.cpp    Win32 (the Windows cross build);
#   *_posix.cpp  any POSIX system;
#   *_linux.cpp  Linux only (/proc, sd-bus and systemd, renameat2, syncfs ...).
# Every other file is built everywhere.
#
#   lumbra_sources(<variable> <glob>...)
# sets <variable> to the files matching the globs that belong to the platform being built.
function(lumbra_sources variable)
  file(GLOB files CONFIGURE_DEPENDS ${ARGN})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_(posix|linux)\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win\\.cpp$")
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
      list(FILTER files EXCLUDE REGEX "_linux\\.cpp$")
    endif()
  endif()
  set(${variable} ${files} PARENT_SCOPE)
endfunction()
