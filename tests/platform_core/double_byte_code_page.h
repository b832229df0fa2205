// A simulated double-byte ANSI code page for the tests of the double-byte
// aware routines: the lead bytes of code page 932 (0x81-0x9F, 0xE0-0xFC),
// whose trail bytes include 0x5C, the backslash.
#pragma once

#include <gtest/gtest.h>

#include "platform/strings.h"

namespace bix::test {

class DoubleByteCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = leadBytes();
    LeadByteTable& t = leadBytes();
    for (int b = 0; b < 256; ++b) t.isLead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    t.doubleByte = 1;
  }
  void TearDown() override { leadBytes() = saved; }
  LeadByteTable saved;
};

}  // namespace bix::test
