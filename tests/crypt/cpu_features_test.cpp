// The processor-feature probe against the flags the Linux kernel reports for
// the same processor (/proc/cpuinfo); skipped where there is no such file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crypt/cpu_features.h"

namespace {

// The words of the first "flags" line, with a blank on either side.
std::string kernelFlags() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 5, "flags") == 0) return " " + line.substr(line.find(':') + 1) + " ";
  return "";
}

TEST(CpuFeatures, AgreeWithTheKernelsFlags) {
  const std::string flags = kernelFlags();
  if (flags.empty()) GTEST_SKIP() << "no processor flags from the system";
#if !defined(BIX_X86_EXTENSIONS)
  GTEST_SKIP() << "no x86 extensions in this build";
#endif
  const bool sse2 = flags.find(" sse2 ") != std::string::npos;
  const struct {
    bix::CpuFeature feature;
    const char* flag;
  } cases[] = {{bix::CpuAes, " aes "}, {bix::CpuClmul, " pclmulqdq "}};
  for (const auto& c : cases)
    EXPECT_EQ(sse2 && flags.find(c.flag) != std::string::npos, bix::cpuHas(c.feature)) << c.flag;
  EXPECT_EQ(bix::cpuHas(bix::CpuAes) && bix::cpuHas(bix::CpuClmul), bix::cpuHas(bix::CpuAes | bix::CpuClmul));
  EXPECT_TRUE(bix::cpuHas(0));
}

}  // namespace
