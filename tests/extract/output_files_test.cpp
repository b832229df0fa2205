// Checks of service data taken from archives before the system sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/output_files.h"

namespace {

// Only a colon followed by a plain name is accepted, optionally with ":$DATA" in either case.
// Names that are empty, a bare colon, without the leading colon, or with separators, "..", a
// further colon, a control character or a wildcard are rejected.
TEST(StreamNameTest, OnlyPlainNamesBehindOneColon) {
  struct Case {
    std::u16string name;
    bool safe;
  } cases[] = {
      {u":s", true},          {u":stream.txt", true}, {u":s:$DATA", true}, {u":s:$data", true},
      {u"", false},           {u":", false},          {u"s", false},       {u"\\..\\evil", false},
      {u":..\\evil", false},  {u":../evil", false},   {u":a:b", false},    {u"::$DATA", false},
      {u":a\x01", false},     {u":a*", false},        {u":s:$DATA:x", false},
  };
  // The size is the count of char16 units. The failure message narrows each unit to char.
  for (const Case& c : cases)
    EXPECT_EQ(bix::isSafeStreamName(reinterpret_cast<const bix::wchar16*>(c.name.data()), c.name.size()), c.safe)
        << std::string(c.name.begin(), c.name.end());
}

// A self-relative descriptor built by hand: header, owner SID
// S-1-5-32-544 and a DACL with one access-allowed ACE for that SID.
std::vector<uint8_t> descriptor() {
  // The SID is 8 bytes of header and authority plus two 4-byte sub-authorities, 16 in all.
  std::vector<uint8_t> sid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  std::vector<uint8_t> d = {1, 0, 0x04, 0x80};  // revision, control: DACL present, self-relative
  auto put4 = [&d](uint32_t v) {
    for (int i = 0; i < 4; i++) d.push_back(uint8_t(v >> (8 * i)));
  };
  // The header is 4 bytes plus four 4-byte offsets, so the owner SID starts at 20 and the DACL
  // right after it at 36.
  put4(20);       // owner
  put4(0);        // group
  put4(0);        // SACL
  put4(20 + 16);  // DACL
  d.insert(d.end(), sid.begin(), sid.end());
  // The ACE is 4 bytes of header, a 4-byte mask and the SID, 24 bytes. The ACL adds its 8-byte
  // header for 32, so the descriptor is 36 + 32 = 68 bytes.
  const uint16_t aceSize = uint16_t(8 + sid.size());
  const uint16_t aclSize = uint16_t(8 + aceSize);
  d.insert(d.end(), {2, 0, uint8_t(aclSize), uint8_t(aclSize >> 8), 1, 0, 0, 0});
  d.insert(d.end(), {0, 0, uint8_t(aceSize), uint8_t(aceSize >> 8), 0xFF, 0x01, 0x1F, 0x00});
  d.insert(d.end(), sid.begin(), sid.end());
  return d;
}

TEST(SecurityDescriptorTest, EveryPartInsideTheBuffer) {
  std::vector<uint8_t> good = descriptor();
  EXPECT_TRUE(bix::isSecurityDescriptorInBounds(good.data(), good.size()));
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  } damages[] = {
      {"not self-relative", 3, 0x00},
      {"owner offset past the end", 4, 0xF0},
      {"owner SID with 15 sub-authorities", 21, 15},
      {"DACL offset past the end", 16, 0xF0},
      {"ACL size past the end", 38, 0xFF},
      {"ACE count beyond the ACL", 40, 2},
      {"ACE size past the ACL", 46, 0x40},
  };
  // The offsets follow from that layout. Byte 3 is the control's high byte. Byte 21 is the owner
  // SID's sub-authority count. Byte 38 is the ACL size and 40 the ACE count, both counted from the
  // ACL at 36. Byte 46 is the ACE size, counted from the ACE at 44.
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = good;
    bad[d.at] = d.value;
    EXPECT_FALSE(bix::isSecurityDescriptorInBounds(bad.data(), bad.size())) << d.what;
  }
  // Dropping one byte cuts off the end of the ACE's SID. 19 bytes is shorter than the 20-byte
  // header.
  EXPECT_FALSE(bix::isSecurityDescriptorInBounds(good.data(), good.size() - 1));
  EXPECT_FALSE(bix::isSecurityDescriptorInBounds(good.data(), 19));
}

}  // namespace
