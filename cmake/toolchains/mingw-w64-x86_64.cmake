# Cross build for 64-bit Windows with Debian's mingw-w64. The posix thread model
# is the one whose libstdc++ has std::thread and std::mutex; the win32 model
# lacks them in this GCC.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOLTRIM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOLTRIM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOLTRIM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VOLTRIM_MINGW_TRIPLET}-windres)

# Headers and libraries come from the Windows sysroot only, never from the
# build machine's /usr (its GoogleTest, for one, is a Linux library).
set(CMAKE_FIND_ROOT_PATH /usr/${VOLTRIM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into each .exe, so a program runs on a
# Windows machine or under wine without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Qt for Windows: the static build that tools/build-qt-windows.sh makes into
# a machine-level cache. Its folder becomes one more root to find packages
# under, beside the sysroot.
if(NOT VOLTRIM_QT_PREFIX)
    execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../../tools/build-qt-windows.sh" --prefix
                    OUTPUT_VARIABLE VOLTRIM_QT_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        set(VOLTRIM_QT_PREFIX "")
    endif()
endif()
if(VOLTRIM_QT_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${VOLTRIM_QT_PREFIX}")
endif()
