# Cross-compiling for Windows with Debian's mingw-w64 compilers. Included by the toolchain files
# that name the target (mingw-w64-i686.cmake, mingw-w64-x86_64.cmake), after they set
# RULOX_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${RULOX_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RULOX_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${RULOX_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${RULOX_MINGW_TRIPLE}-dlltool)

# Headers and libraries come from the cross sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RULOX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
