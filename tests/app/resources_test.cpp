// The resources linked into bixsfx.exe, read back through the system's own
// resource calls: every string-table text exactly as strings.inc has it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// The format of a 32-bit picture with its top row first.
BITMAPINFO topDown32Bit(int width, int height) {
  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  return format;
}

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

  // The picture is stored run-length coded; read back as the system decodes
  // it, the sky at the top is night blue, the arrow green and the lowest rows
  // light grey.
  BITMAPINFO format = topDown32Bit(93, 302);
  std::vector<uint32_t> pixels(93 * 302);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(302, GetDIBits(screen, bitmap, 0, 302, pixels.data(), &format, DIB_RGB_COLORS));
  ReleaseDC(nullptr, screen);
  DeleteObject(bitmap);
  auto pixel = [&](int x, int y) { return pixels[size_t(y) * 93 + size_t(x)] & 0xFFFFFF; };
  const uint32_t navy = 0x000080, green = 0x008000, grey = 0x808080, silver = 0xC0C0C0;
  int greenInArrow = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 93; ++x) {
      EXPECT_EQ(navy, pixel(x, y)) << x << "," << y;
      const uint32_t low = pixel(x, 298 + y);
      EXPECT_TRUE(low == grey || low == silver) << x << "," << 298 + y << ": " << std::hex << low;
    }
    for (int x = 44; x < 48; ++x) greenInArrow += pixel(x, 36 + y) == green;
  }
  EXPECT_GE(greenInArrow, 8);
  EXPECT_NE(nullptr, FindResourceA(module, "STARTDLG", MAKEINTRESOURCEA(5) /* RT_DIALOG */));

  // Every manifest names the build's processor: a 64-bit module given the
  // 32-bit common controls shows no dialog.
#ifdef _WIN64
  const std::string processor = "processorArchitecture=\"amd64\"";
#else
  const std::string processor = "processorArchitecture=\"x86\"";
#endif
  const std::string controls = "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"";
  // The process's own manifest asks for no common controls (the error box
  // shown without them needs none); the module activates the other itself.
  const struct {
    int id;
    bool asksForControls;
    size_t processorsNamed;
  } manifests[] = {{1, false, 1}, {IDM_CONTROLS_MANIFEST, true, 2}};
  for (const auto& expected : manifests) {
    HRSRC manifest = FindResourceA(module, MAKEINTRESOURCEA(expected.id), MAKEINTRESOURCEA(24) /* RT_MANIFEST */);
    ASSERT_NE(nullptr, manifest) << expected.id;
    const char* xml = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    std::string text(xml, SizeofResource(module, manifest));
    EXPECT_EQ(expected.asksForControls, text.find(controls) != std::string::npos) << expected.id;
    size_t named = 0;
    for (size_t at = text.find("processorArchitecture="); at != std::string::npos;
         at = text.find("processorArchitecture=", at + 1)) {
      EXPECT_EQ(processor, text.substr(at, processor.size())) << expected.id;
      ++named;
    }
    EXPECT_EQ(expected.processorsNamed, named) << expected.id;
  }
}

// The icon's 24-bit images (stored PNG-compressed), as the system decodes
// and draws them at both sizes: the clear corner shows the background, the
// box and its tape their own colours, which the 16-colour images cannot show.
TEST(Resources, IconColourImagesDrawWithTheirColoursAndClearParts) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  const uint32_t background = 0x123456, tape = 0xE0C860, box = 0xC88838;
  const struct {
    int size, tapeX, tapeY, boxX, boxY;
  } cases[] = {{16, 7, 11, 4, 11}, {32, 15, 22, 9, 22}};
  for (const auto& c : cases) {
    HICON icon = static_cast<HICON>(
        LoadImageA(module, MAKEINTRESOURCEA(IDI_MODULE), IMAGE_ICON, c.size, c.size, LR_DEFAULTCOLOR));
    ASSERT_NE(nullptr, icon) << c.size;
    BITMAPINFO format = topDown32Bit(c.size, c.size);
    void* bits = nullptr;
    HBITMAP canvas = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, canvas) << c.size;
    uint32_t* pixels = static_cast<uint32_t*>(bits);
    std::fill(pixels, pixels + c.size * c.size, background);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, canvas);
    EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, c.size, c.size, 0, nullptr, DI_NORMAL)) << c.size;
    GdiFlush();
    auto pixel = [&](int x, int y) { return pixels[y * c.size + x] & 0xFFFFFF; };
    EXPECT_EQ(background, pixel(0, 0)) << c.size;
    EXPECT_EQ(tape, pixel(c.tapeX, c.tapeY)) << c.size;
    EXPECT_EQ(box, pixel(c.boxX, c.boxY)) << c.size;
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(canvas);
    DestroyIcon(icon);
  }
}

// What Windows reads from the process's own manifest, read back as the
// system finds it: the execution level as built (bixarc sets each
// self-extractor's own in its place), the systems from Vista to 11, DPI
// awareness (per monitor v2, else system-wide) and long paths.
TEST(Resources, ProcessManifestStatesLevelSystemsDpiAndLongPaths) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */);
  ASSERT_NE(nullptr, found);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module, found))),
                         SizeofResource(module, found));
  for (const char* element : {
           "<requestedExecutionLevel level=\"asInvoker\"            uiAccess=\"false\"/>",
           "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
           "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
           "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
           ">true</dpiAware>",
           ">PerMonitorV2, System</dpiAwareness>",
           ">true</longPathAware>",
       })
    EXPECT_NE(std::string::npos, text.find(element)) << element;
}

}  // namespace
