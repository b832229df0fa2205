// Shows a text as HTML over an edit control: a host window of its own holds
// the system's web browser control as an in-place OLE object, fed from a
// memory stream. Where no browser can be had the text is shown as plain text
// in the edit control instead.
#pragma once

#include <windows.h>

struct IWebBrowser2;

namespace bix {

class HtmlSite;

class HtmlView {
 public:
  HtmlView() = default;
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Covers edit (hidden meanwhile) with the document built from text, or
  // shows text as plain text in edit. The caller keeps the text.
  void showText(HINSTANCE instance, HWND edit, const char* text);
  // Destroys the host window (and with it the browser), if there is one.
  void destroyHost();

  bool isLoaded() const { return loaded; }
  HWND host() const { return hostWindow; }

 private:
  static LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void createBrowser(HWND window);
  void releaseBrowser();
  void buildDocument();
  bool loadDocumentStream(IStream* stream);

  HINSTANCE instance = nullptr;
  HWND hostWindow = nullptr;
  HtmlSite* site = nullptr;
  IWebBrowser2* browser = nullptr;
  const char* text = nullptr;  // valid during showText
  bool oleInitialized = false;
  bool loaded = false;
};

}  // namespace bix
