# The browser page's build with Debian's Emscripten. Its linker runs node
# scripts that need Debian's acorn, which the installed node looks for only
# on NODE_PATH: every link runs with it set, whatever the caller's environment.
set(VOLTRIM_EMSCRIPTEN_ROOT /usr/share/emscripten)
if(NOT EXISTS ${VOLTRIM_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
    message(FATAL_ERROR "No Emscripten in ${VOLTRIM_EMSCRIPTEN_ROOT}: tools/install-deps.sh --web installs it")
endif()
set(ENV{NODE_PATH} /usr/share/nodejs)
include(${VOLTRIM_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
