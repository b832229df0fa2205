// The process entry point of bixsfx.exe.
#include <windows.h>

#include "app/main_flow.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  bix::runMainFlow();
}
