# Cross-compiling for 64-bit Windows (build/win64).
set(BIX_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
