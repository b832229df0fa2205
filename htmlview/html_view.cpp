#include "htmlview/html_view.h"

#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <new>

#include "htmlview/html_text.h"
#include "platform/memory.h"
#include "platform/strings.h"

namespace bix {

namespace {

const char kHostClassName[] = "BixHtmlClassName";
constexpr DWORD kDocumentWaitMs = 10000;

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

// The container of the browser control: one object with four interfaces and
// one reference count. Every ambient property keeps its default.
class HtmlSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  explicit HtmlSite(HWND host) : hostWindow(host) {}

  static HtmlSite* make(HWND host) {
    void* memory = allocate(sizeof(HtmlSite));
    return memory != nullptr ? new (memory) HtmlSite(host) : nullptr;
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IOleClientSite) || IsEqualIID(iid, IID_IUnknown))
      *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceSite))
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceFrame))
      *out = static_cast<IOleInPlaceFrame*>(this);
    else if (IsEqualIID(iid, IID_IDispatch))
      *out = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --references;
    if (left == 0) {
      if (control != nullptr) control->Release();
      control = nullptr;
      this->~HtmlSite();
      release(this);
    }
    return left;
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (both sites)
  STDMETHODIMP GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = hostWindow;
    return IsWindow(hostWindow) ? S_OK : S_FALSE;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    RECT area = {};
    GetClientRect(hostWindow, &area);
    *position = area;
    *clip = area;
    info->cb = 20;
    info->fMDIApp = FALSE;
    info->hwndFrame = hostWindow;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceFrame (with IOleInPlaceUIWindow)
  STDMETHODIMP GetBorder(LPRECT) override { return E_NOTIMPL; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_OK; }

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  ULONG references = 1;
  HWND hostWindow;
  IUnknown* control = nullptr;  // the hosted browser control
  RECT position = {};
};

HtmlView::~HtmlView() {
  if (oleInitialized) OleUninitialize();
}

void HtmlView::destroyHost() {
  if (hostWindow != nullptr) DestroyWindow(hostWindow);
  hostWindow = nullptr;
}

void HtmlView::showText(HINSTANCE moduleInstance, HWND edit, const char* shownText) {
  if (!oleInitialized) {
    OleInitialize(nullptr);
    initCommonControls();
    oleInitialized = true;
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
    IOleObject* object = nullptr;
    if (control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)) == S_OK) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    IOleInPlaceObject* inPlace = nullptr;
    if (control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)) == S_OK) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    control->Release();
    site->control = nullptr;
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

  IOleObject* object = nullptr;
  if (site->control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)) == S_OK) {
    const LONG verbs[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};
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

bool HtmlView::loadDocumentStream(IStream* stream) {
  IDispatch* document = nullptr;
  const DWORD start = GetTickCount();
  while (browser->get_Document(&document) != S_OK || document == nullptr) {
    document = nullptr;
    if (GetTickCount() - start > kDocumentWaitMs) return false;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) && GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      Sleep(10);
    }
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
