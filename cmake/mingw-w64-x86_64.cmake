# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# so std::thread and std::mutex work). Every executable is linked statically:
# Zelvin.exe needs no DLL beyond the ones Windows ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELVIN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVIN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVIN_MINGW}-g++-posix)
set(CMAKE_ASM_COMPILER ${ZELVIN_MINGW}-gcc-posix)
set(CMAKE_RC_COMPILER ${ZELVIN_MINGW}-windres)
set(CMAKE_AR ${ZELVIN_MINGW}-gcc-ar-posix)
set(CMAKE_RANLIB ${ZELVIN_MINGW}-gcc-ranlib-posix)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries built by scripts/cross-deps.sh (zstd, opus, GoogleTest).
if(DEFINED ENV{ZELVIN_WINDOWS_DEPS})
  set(ZELVIN_WINDOWS_DEPS "$ENV{ZELVIN_WINDOWS_DEPS}")
else()
  get_filename_component(ZELVIN_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ZELVIN_MINGW} ${ZELVIN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross-built libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ZELVIN_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Lets ctest and test discovery run the test executable.
find_program(ZELVIN_WINE NAMES wine wine64)
if(ZELVIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVIN_WINE})
endif()
