// The resources linked into bixsfx.exe, read back through the system's own
// resource calls: every string-table text exactly as strings.inc has it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "resources/resource_ids.h"

namespace {

struct Text {
  int id;
  const char* text;
};

const Text kTexts[] = {
#define BIX_TEXT(id, name, text) {id, text},
#include "resources/strings.inc"
#undef BIX_TEXT
};

TEST(Resources, EveryStringTableTextIsExact) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  for (const Text& t : kTexts) {
    char buffer[1024];
    int length = LoadStringA(module, t.id, buffer, sizeof buffer);
    EXPECT_EQ(static_cast<int>(strlen(t.text)), length) << t.id;
    EXPECT_STREQ(t.text, buffer) << t.id;
  }
}

TEST(Resources, IdsOutsideTheTableGiveNoText) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  for (int id : {99, 122, 135, 149, 156, 516}) {
    char buffer[256] = "x";
    EXPECT_EQ(0, LoadStringA(module, id, buffer, sizeof buffer)) << id;
  }
}

TEST(Resources, PicturesDialogAndManifestArePresent) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  EXPECT_NE(nullptr, LoadIconA(module, MAKEINTRESOURCEA(IDI_MODULE)));
  HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SIDE_PICTURE));
  ASSERT_NE(nullptr, bitmap);
  BITMAP info;
  ASSERT_NE(0, GetObjectA(bitmap, sizeof info, &info));
  EXPECT_EQ(93, info.bmWidth);
  EXPECT_EQ(302, info.bmHeight);
  DeleteObject(bitmap);
  EXPECT_NE(nullptr, FindResourceA(module, "STARTDLG", MAKEINTRESOURCEA(5) /* RT_DIALOG */));

  HRSRC manifest = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */);
  ASSERT_NE(nullptr, manifest);
  const char* xml = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
  std::string text(xml, SizeofResource(module, manifest));
  EXPECT_NE(std::string::npos, text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
  // Both the module and the common controls it asks for are of the build's
  // processor: a 64-bit module given the 32-bit controls shows no dialog.
#ifdef _WIN64
  const std::string processor = "processorArchitecture=\"amd64\"";
#else
  const std::string processor = "processorArchitecture=\"x86\"";
#endif
  size_t named = 0;
  for (size_t at = text.find("processorArchitecture="); at != std::string::npos;
       at = text.find("processorArchitecture=", at + 1)) {
    EXPECT_EQ(processor, text.substr(at, processor.size()));
    ++named;
  }
  EXPECT_EQ(2u, named);
}

}  // namespace
