# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC). The posix thread-model compilers are
# the ones whose libstdc++ has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMBRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMBRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMBRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMBRA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${LUMBRA_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LUMBRA_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries come from the mingw sysroot (zlib) and from the dependency folder built by
# scripts/build-windows-deps.sh, passed as LUMBRA_MINGW_DEPS (or CMAKE_PREFIX_PATH).
if(DEFINED ENV{LUMBRA_MINGW_DEPS} AND NOT LUMBRA_MINGW_DEPS)
  set(LUMBRA_MINGW_DEPS $ENV{LUMBRA_MINGW_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMBRA_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${LUMBRA_MINGW_TRIPLET} ${LUMBRA_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the Windows libraries, never at the build machine's.
if(LUMBRA_MINGW_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${LUMBRA_MINGW_DEPS}/lib/pkgconfig:${LUMBRA_MINGW_DEPS}/lib64/pkgconfig:/usr/${LUMBRA_MINGW_TRIPLET}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Programs run on the build machine through Wine when a test asks for it.
find_program(LUMBRA_WINE wine)
if(LUMBRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMBRA_WINE})
endif()
