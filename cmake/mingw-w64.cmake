# Cross-builds Windows x64 programs with Debian's mingw-w64 (POSIX thread model, so std::thread
# and std::mutex are there). Without Qt the programs are linked statically, so they run under Wine
# or on a bare Windows machine without the compiler's DLLs beside them.
# With Qt for Windows (-DVANTIRO_WINDOWS_QT=FOLDER, as scripts/setup-windows-qt prints) the programs
# link Qt's DLLs and the compiler's runtime DLLs, which Qt's DLLs need anyway: one copy of the C++
# runtime in the process, shipped beside the program by scripts/package-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLE}-gcc-posix ${MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLE}-g++-posix ${MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLE}-windres)

# try_compile projects see the same setting.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTIRO_WINDOWS_QT)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
if(VANTIRO_WINDOWS_QT)
  # With the package mode ONLY, Qt's package files are found only inside the root path.
  list(APPEND CMAKE_FIND_ROOT_PATH ${VANTIRO_WINDOWS_QT})
  list(APPEND CMAKE_PREFIX_PATH ${VANTIRO_WINDOWS_QT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT VANTIRO_WINDOWS_QT)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
# Tests of the cross-built programs run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
