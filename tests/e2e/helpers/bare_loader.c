/* Loads the library named on the command line by bare name with the default
   search order (program folder first). Exit code 0 when it loaded. */
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  return LoadLibraryA(argv[1]) != NULL ? 0 : 1;
}
