#include "htmlview/html_view.h"

#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include "htmlview/html_site.h"
#include "htmlview/html_text.h"
#include "platform/memory.h"
#include "platform/strings.h"

namespace bix {

namespace {

const char kHostClassName[] = "BixHtmlClassName";
constexpr DWORD kDocumentWaitMs = 10000;
constexpr DWORD kPollMs = 10;  // longest pause between two asks for the document

OSVERSIONINFOA systemVersion() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  return version;
}

// The browser is hosted on the 9x family and on NT 5 or later only.
bool browserUsable() {
  OSVERSIONINFOA version = systemVersion();
  return version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS || version.dwMajorVersion >= 5;
}

// Windows 95 (9x before build 1998) gets the document in the ANSI code page.
bool isWindows95() {
  OSVERSIONINFOA version = systemVersion();
  return version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (version.dwBuildNumber & 0xFFFF) < 1998;
}

// The common controls library is loaded at startup from the system folder,
// never imported; it is only looked up here.
void initCommonControls() {
  using InitFn = void(WINAPI*)();
  if (HMODULE controls = GetModuleHandleA("comctl32.dll"))
    if (auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControls"))))
      init();
}

}  // namespace

HtmlView::~HtmlView() {
  if (oleInitialized) OleUninitialize();
}

void HtmlView::destroyHost() {
  if (hostWindow != nullptr) DestroyWindow(hostWindow);
  hostWindow = nullptr;
}

void HtmlView::showText(HINSTANCE moduleInstance, HWND edit, const char* shownText) {
  if (!oleInitialized) {
    // Only a call that worked is balanced by OleUninitialize.
    oleInitialized = SUCCEEDED(OleInitialize(nullptr));
    initCommonControls();
  }
  loaded = false;
  text = shownText;
  ShowWindow(edit, SW_HIDE);

  // Registered at every call; a repeated registration fails harmlessly.
  WNDCLASSA windowClass = {};
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = hostWindowProc;
  windowClass.hInstance = moduleInstance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kHostClassName;
  RegisterClassA(&windowClass);
  instance = moduleInstance;

  HWND parent = GetParent(edit);
  RECT area;
  GetWindowRect(edit, &area);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&area), 2);
  destroyHost();
  HWND host = CreateWindowExA(0, kHostClassName, nullptr, WS_CHILD, area.left + 1, area.top,
                              area.right - area.left - 2, area.bottom - area.top, parent, nullptr, instance, this);
  if (host != nullptr) {
    hostWindow = host;
    ShowWindow(host, SW_SHOW);
    UpdateWindow(host);
  }

  if (!loaded) {
    // Plain text in the edit control.
    destroyHost();
    ShowWindow(edit, SW_SHOW);
    size_t length = textLength(shownText);
    size_t size = 6 * length + 256;
    char* html = static_cast<char*>(allocate(size));
    if (html != nullptr) {
      copyText(html, shownText);
      if (!hasClosingTag(html)) {
        char* plain = static_cast<char*>(allocate(size));
        if (plain != nullptr) plainToHtml(shownText, plain, size);
        release(html);
        html = plain;
      }
    }
    char* shown = html != nullptr ? htmlToPlain(html) : nullptr;
    if (shown != nullptr) SetWindowTextA(edit, shown);
    release(shown);
    release(html);
  }
  text = nullptr;
}

LRESULT CALLBACK HtmlView::hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HtmlView* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      view = static_cast<HtmlView*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
      break;
    case WM_CREATE:
      if (view != nullptr) view->createBrowser(window);
      break;
    case WM_SIZE:
      if (view != nullptr && view->site != nullptr && view->site->control != nullptr) {
        HtmlSite* site = view->site;
        site->position = {0, 0, LOWORD(lParam), HIWORD(lParam)};
        IOleInPlaceObject* inPlace = nullptr;
        if (site->control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)) == S_OK) {
          inPlace->SetObjectRects(&site->position, &site->position);
          inPlace->Release();
        }
      }
      break;
    case WM_DESTROY:
      if (view != nullptr) {
        view->releaseBrowser();
        if (view->hostWindow == window) view->hostWindow = nullptr;
      }
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void HtmlView::releaseBrowser() {
  if (browser != nullptr) browser->Release();
  browser = nullptr;
  if (site == nullptr) return;
  if (IUnknown* control = site->control) {
    // Deactivated first, while the control still has its site to report
    // to, then closed and cut off from the site.
    IOleInPlaceObject* inPlace = nullptr;
    if (control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)) == S_OK) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    IOleObject* object = nullptr;
    if (control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)) == S_OK) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    site->control = nullptr;
    control->Release();
  }
  site->Release();
  site = nullptr;
}

void HtmlView::createBrowser(HWND window) {
  if (!browserUsable()) return;
  hostWindow = window;
  site = HtmlSite::make(window);
  if (site == nullptr) return;

  CLSID classId;
  if (CLSIDFromString(const_cast<LPOLESTR>(L"Shell.Explorer"), &classId) == S_OK &&
      CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                       reinterpret_cast<void**>(&site->control)) == S_OK &&
      site->control != nullptr) {
    IOleObject* object = nullptr;
    if (site->control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)) == S_OK) {
      object->SetClientSite(site);
      object->Release();
    }
    IPersistStreamInit* persist = nullptr;
    if (site->control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)) == S_OK) {
      persist->InitNew();
      persist->Release();
    }
  }
  if (site->control == nullptr) return;

  // The host window has its size already (WM_SIZE comes after WM_CREATE):
  // the control is activated at that size, not at an empty rectangle.
  GetClientRect(window, &site->position);
  IOleObject* object = nullptr;
  if (site->control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)) == S_OK) {
    static const LONG verbs[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};
    for (LONG verb : verbs) object->DoVerb(verb, nullptr, site, 0, window, &site->position);
    object->Release();
  }
  if (site->control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)) == S_OK && browser)
    browser->put_Offline(VARIANT_TRUE);
  else
    browser = nullptr;
  buildDocument();
}

void HtmlView::buildDocument() {
  if (browser == nullptr || text == nullptr) return;
  BSTR blank = SysAllocString(L"about:blank");
  VARIANT empty;
  VariantInit(&empty);
  browser->Navigate(blank, &empty, &empty, &empty, &empty);
  SysFreeString(blank);

  GrowableArray<uint8_t> bytes;
  buildDocumentBytes(text, !isWindows95(), bytes);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes.count) + 1);
  if (memory == nullptr) return;
  void* block = GlobalLock(memory);
  if (block == nullptr) {
    GlobalFree(memory);
    return;
  }
  copyBytes(block, bytes.items, size_t(bytes.count));
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(memory, TRUE, &stream) != S_OK) {
    GlobalFree(memory);
    return;
  }
  // The stream holds the document and nothing after it.
  ULARGE_INTEGER size;
  size.QuadPart = ULONGLONG(bytes.count);
  stream->SetSize(size);
  loaded = loadDocumentStream(stream);
  stream->Release();
}

// The browser makes its document while the thread handles its messages, so
// they are dispatched while waiting for it: one at a time, or, with none
// waiting, a short sleep that a new message ends at once. A quit message
// ends the wait and is put back for the dialog's loop.
bool HtmlView::loadDocumentStream(IStream* stream) {
  IDispatch* document = nullptr;
  const DWORD start = GetTickCount();
  while (browser->get_Document(&document) != S_OK || document == nullptr) {
    document = nullptr;
    if (GetTickCount() - start >= kDocumentWaitMs) return false;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(int(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMs, QS_ALLINPUT);
    }
    // A message handled here may have destroyed the host window, and the
    // browser with it.
    if (browser == nullptr) return false;
  }
  bool ok = false;
  IPersistStreamInit* persist = nullptr;
  if (document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)) == S_OK) {
    persist->InitNew();
    ok = persist->Load(stream) == S_OK;
    persist->Release();
  }
  document->Release();
  return ok;
}

}  // namespace bix
