# Cross-building for Windows x86-64 with mingw-w64 (posix thread model), tests run under Wine.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# VEL_WINDOWS_PREFIX: where the outside libraries built for Windows (OpenSSL's libcrypto, cJSON,
# GoogleTest) are installed; scripts/build-windows builds them there. VEL_WINDOWS_QT: Qt 5's static
# tree for Windows, which scripts/build-windows builds for the console. Default: <cache>/prefix, with
# <cache> = $VEL_WINDOWS_CACHE or ${XDG_CACHE_HOME:-$HOME/.cache}/vel-windows. The Wine prefix the
# tests run in is $WINEPREFIX, or <cache>/wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEL_WINDOWS_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEL_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEL_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${VEL_WINDOWS_HOST}-windres)
set(CMAKE_AR ${VEL_WINDOWS_HOST}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${VEL_WINDOWS_HOST}-ranlib CACHE FILEPATH "Ranlib")

if(NOT VEL_WINDOWS_CACHE)
  if(DEFINED ENV{VEL_WINDOWS_CACHE} AND NOT "$ENV{VEL_WINDOWS_CACHE}" STREQUAL "")
    set(VEL_WINDOWS_CACHE "$ENV{VEL_WINDOWS_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(VEL_WINDOWS_CACHE "$ENV{XDG_CACHE_HOME}/vel-windows")
  else()
    set(VEL_WINDOWS_CACHE "$ENV{HOME}/.cache/vel-windows")
  endif()
endif()
if(NOT VEL_WINDOWS_PREFIX)
  set(VEL_WINDOWS_PREFIX "${VEL_WINDOWS_CACHE}/prefix")
endif()
# try_compile projects read this file again; hand them the same places.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEL_WINDOWS_CACHE VEL_WINDOWS_PREFIX VEL_WINDOWS_QT)

# Headers and libraries come from the mingw-w64 sysroot, the prefix and Qt's tree (VEL_WINDOWS_QT,
# when the console is built) only, never from the build machine; programs (perl, pkg-config, wine,
# Qt's moc, uic and rcc) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VEL_WINDOWS_HOST} ${VEL_WINDOWS_PREFIX} ${VEL_WINDOWS_QT})
set(CMAKE_PREFIX_PATH ${VEL_WINDOWS_PREFIX} ${VEL_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_LIBDIR} "${VEL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# printf and its kin from mingw-w64's own C99 implementation instead of msvcrt.dll's, which
# depending on the Windows version knows no %zu or %lld: log lines come out the same everywhere.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# The C++ runtime, libgcc and winpthread go into every program and DLL, so that the run tree needs
# no DLL beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine: gtest discovery at build time and ctest.
find_program(VEL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VEL_WINE)
  if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
    set(VEL_WINEPREFIX "$ENV{WINEPREFIX}")
  else()
    set(VEL_WINEPREFIX "${VEL_WINDOWS_CACHE}/wine")
  endif()
  # No debug chatter, and no offer to install Mono or Gecko when the prefix is first made.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEDEBUG=-all WINEPREFIX=${VEL_WINEPREFIX} WINEDLLOVERRIDES=mscoree,mshtml= ${VEL_WINE})
endif()
