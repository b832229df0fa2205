# Cross-compiling for 32-bit Windows (build/win32).
set(BIX_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
