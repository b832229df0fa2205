// The test runner, plus a child mode for the fatal-exit tests:
//   test_platform_files --fatal-child OUTPUT INPUT
// creates OUTPUT and writes to it, opens INPUT for reading, then ends the
// process through the fatal exit with code 2.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/diskfile.h"
#include "platform/errors.h"

int runFatalChild(const char* output, const char* input) {
  static bix::DiskFile written;  // never destroyed: only the fatal exit cleans up
  static bix::DiskFile read;
  if (!written.create(output) || !read.open(input))
    return 3;
  written.write("half of the data", 16);
  bix::fatalExit(2);
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fatal-child") == 0)
    return runFatalChild(argv[2], argv[3]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
