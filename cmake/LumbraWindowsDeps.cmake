# The Windows libraries built by scripts/build-windows-deps.sh, under the same target names as the
# pkg-config ones of the Linux build, so that the rest of the tree links them the same way. All are
# static but Connector/C, which is a DLL (LGPL) copied beside the programs.
if(NOT LUMBRA_MINGW_DEPS)
  message(FATAL_ERROR "LUMBRA_MINGW_DEPS must name the folder made by scripts/build-windows-deps.sh")
endif()

function(lumbra_windows_lib target)
  cmake_parse_arguments(ARG "" "" "LIBS;SYSTEM;DEFINES;INCLUDES" ${ARGN})
  set(paths)
  foreach(lib ${ARG_LIBS})
    if(IS_ABSOLUTE ${lib})
      list(APPEND paths ${lib})
      continue()
    endif()
    find_library(LUMBRA_LIB_${lib} NAMES ${lib} PATHS ${LUMBRA_MINGW_DEPS}/lib ${LUMBRA_MINGW_DEPS}/lib/mariadb
                 NO_DEFAULT_PATH REQUIRED)
    list(APPEND paths ${LUMBRA_LIB_${lib}})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${LUMBRA_MINGW_DEPS}/include;${LUMBRA_MINGW_DEPS}/include/mariadb;${ARG_INCLUDES}"
    INTERFACE_LINK_LIBRARIES "${paths};${ARG_SYSTEM}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

lumbra_windows_lib(PkgConfig::MARIADB LIBS liblibmariadb.dll.a)
lumbra_windows_lib(PkgConfig::SODIUM LIBS libsodium.a DEFINES SODIUM_STATIC)
lumbra_windows_lib(PkgConfig::LIBZIP LIBS libzip.a /usr/x86_64-w64-mingw32/lib/libz.a SYSTEM bcrypt advapi32)
lumbra_windows_lib(PkgConfig::OPENSSL LIBS libssl.a libcrypto.a SYSTEM ws2_32 crypt32 user32 advapi32)
lumbra_windows_lib(PkgConfig::ZLIB LIBS /usr/x86_64-w64-mingw32/lib/libz.a)
# libxml2's headers live in include/libxml2, as its pkg-config file says.
lumbra_windows_lib(PkgConfig::LIBXML2 LIBS libxml2.a SYSTEM PkgConfig::ZLIB ws2_32 DEFINES LIBXML_STATIC
                   INCLUDES ${LUMBRA_MINGW_DEPS}/include/libxml2)
lumbra_windows_lib(PkgConfig::VMIME LIBS libvmime.a SYSTEM PkgConfig::OPENSSL ws2_32 mpr DEFINES VMIME_STATIC)

# Qt 6, static, cross-built against the host's Qt of the same version, whose moc, rcc and uic the
# build runs.
set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools the Windows build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake packages")
list(APPEND CMAKE_PREFIX_PATH ${LUMBRA_MINGW_DEPS})

# The Connector/C DLL that the programs load; build-windows.sh puts it beside them.
find_file(LUMBRA_MARIADB_DLL libmariadb.dll PATHS ${LUMBRA_MINGW_DEPS}/lib ${LUMBRA_MINGW_DEPS}/lib/mariadb
          ${LUMBRA_MINGW_DEPS}/bin NO_DEFAULT_PATH REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/LumbraWindowsPackage.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/LumbraWindowsProgram.cmake)

# GoogleTest from Debian's sources (libgtest-dev ships them), built for Windows with the tests.
if(LUMBRA_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
endif()
