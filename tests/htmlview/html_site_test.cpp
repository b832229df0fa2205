// The browser control's container object, alone: its interfaces and their
// one reference count, every method's result and out-values, and what it
// releases when the count reaches zero. Windows only (runs under Wine).
#include "htmlview/html_site.h"

#include <gtest/gtest.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>

namespace {

using bix::HtmlSite;

// Stands in for the hosted control: counts its references.
class FakeControl : public IUnknown {
 public:
  // Answers only IUnknown; out is cleared first, so a refused query leaves no stale pointer, and a
  // success takes a reference as COM requires.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  // Counts each call in releases and lowers references, but never deletes itself, since the test
  // keeps it on the stack.
  STDMETHODIMP_(ULONG) Release() override {
    ++releases;
    return --references;
  }
  // Starts at 1 for the reference the test holds, so after one release by the site it reads 0.
  ULONG references = 1;
  int releases = 0;
};

// The GetWindowContext test expects its rectangles to match this size.
constexpr int kWidth = 200, kHeight = 100;

class HtmlSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A popup window's client area is its whole size.
    host = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 10, 20, kWidth, kHeight, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    // make hands back a site holding one reference, which TearDown releases.
    site = HtmlSite::make(host);
    ASSERT_NE(site, nullptr);
  }
  // Each test must leave exactly the reference from make; a test that drops it itself sets site to
  // null, so it is not released twice.
  void TearDown() override {
    if (site != nullptr) {
      EXPECT_EQ(site->references, 1u);
      site->Release();
    }
    // The GetWindow test destroys the host itself.
    if (IsWindow(host)) DestroyWindow(host);
  }

  HWND host = nullptr;
  HtmlSite* site = nullptr;
};

TEST_F(HtmlSiteTest, StartsWithOneReferenceNoControlAndAnEmptyPosition) {
  EXPECT_EQ(site->references, 1u);
  EXPECT_EQ(site->hostWindow, host);
  EXPECT_EQ(site->control, nullptr);
  const RECT empty = {0, 0, 0, 0};
  EXPECT_TRUE(EqualRect(&site->position, &empty));
}

// Every supported IID, asked through every interface, returns one fixed pointer, and all of them
// share one count.
TEST_F(HtmlSiteTest, EachInterfaceIsOneObjectWithOneCount) {
  struct Case {
    const char* name;
    const IID* iid;
    void* expected;
  } cases[] = {
      {"IOleClientSite", &IID_IOleClientSite, static_cast<IOleClientSite*>(site)},
      {"IOleInPlaceSite", &IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(site)},
      {"IOleInPlaceFrame", &IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(site)},
      {"IDispatch", &IID_IDispatch, static_cast<IDispatch*>(site)},
      {"IUnknown (the client site)", &IID_IUnknown, static_cast<IOleClientSite*>(site)},
  };
  // The four interfaces sit at different places in the object.
  IUnknown* entries[] = {static_cast<IOleClientSite*>(site), static_cast<IOleInPlaceSite*>(site),
                         static_cast<IOleInPlaceFrame*>(site), static_cast<IDispatch*>(site)};
  for (const Case& c : cases) {
    for (IUnknown* entry : entries) {
      SCOPED_TRACE(c.name);
      // A non-null starting value shows QueryInterface really writes out.
      void* out = reinterpret_cast<void*>(1);
      ASSERT_EQ(entry->QueryInterface(*c.iid, &out), S_OK);
      EXPECT_EQ(out, c.expected);
      // The successful query took one reference on top of the one from make.
      EXPECT_EQ(site->references, 2u);
      // Counted up and down through any interface: the same count.
      EXPECT_EQ(static_cast<IUnknown*>(out)->AddRef(), 3u);
      // Releasing through the IDispatch entry undoes an AddRef made through another interface,
      // which only works if the count is shared.
      EXPECT_EQ(entries[3]->Release(), 2u);
      EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    }
  }
}

TEST_F(HtmlSiteTest, OtherInterfacesAndANullOutPointerAreRefused) {
  // Interfaces that the control itself or a container implement are refused, with out set to null.
  const IID* others[] = {&IID_IOleObject, &IID_IOleInPlaceObject, &IID_IPersistStreamInit, &IID_IOleContainer,
                         &IID_IStream};
  for (const IID* iid : others) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(site->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // A null out pointer is rejected without taking a reference.
  EXPECT_EQ(site->QueryInterface(IID_IOleClientSite, nullptr), E_POINTER);
  EXPECT_EQ(site->references, 1u);
}

TEST_F(HtmlSiteTest, MethodResults) {
  IOleClientSite* client = site;
  IOleInPlaceSite* inPlace = site;
  IOleInPlaceFrame* frame = site;
  IDispatch* dispatch = site;
  IMoniker* moniker = nullptr;
  // Starts non-null so the check after the loop shows that GetContainer clears it.
  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  RECT rect = {};
  BORDERWIDTHS widths = {};
  OLEMENUGROUPWIDTHS groups = {};
  MSG message = {};
  UINT count = 7;
  ITypeInfo* info = nullptr;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"SaveObject", [&] { return client->SaveObject(); }, E_NOTIMPL},
      {"GetMoniker", [&] { return client->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_OBJFULL, &moniker); },
       E_NOTIMPL},
      {"GetContainer", [&] { return client->GetContainer(&container); }, E_NOINTERFACE},
      {"ShowObject", [&] { return client->ShowObject(); }, S_OK},
      {"OnShowWindow", [&] { return client->OnShowWindow(TRUE); }, S_OK},
      {"RequestNewObjectLayout", [&] { return client->RequestNewObjectLayout(); }, E_NOTIMPL},
      {"site ContextSensitiveHelp", [&] { return inPlace->ContextSensitiveHelp(TRUE); }, E_NOTIMPL},
      {"frame ContextSensitiveHelp", [&] { return frame->ContextSensitiveHelp(TRUE); }, E_NOTIMPL},
      {"CanInPlaceActivate", [&] { return inPlace->CanInPlaceActivate(); }, S_OK},
      {"OnInPlaceActivate", [&] { return inPlace->OnInPlaceActivate(); }, S_OK},
      {"OnUIActivate", [&] { return inPlace->OnUIActivate(); }, S_OK},
      {"Scroll", [&] { return inPlace->Scroll(SIZE{1, 1}); }, E_NOTIMPL},
      {"OnUIDeactivate", [&] { return inPlace->OnUIDeactivate(FALSE); }, E_NOTIMPL},
      {"OnInPlaceDeactivate", [&] { return inPlace->OnInPlaceDeactivate(); }, S_OK},
      {"DiscardUndoState", [&] { return inPlace->DiscardUndoState(); }, E_NOTIMPL},
      {"DeactivateAndUndo", [&] { return inPlace->DeactivateAndUndo(); }, E_NOTIMPL},
      {"OnPosRectChange", [&] { return inPlace->OnPosRectChange(&rect); }, S_OK},
      {"GetBorder", [&] { return frame->GetBorder(&rect); }, E_NOTIMPL},
      {"RequestBorderSpace", [&] { return frame->RequestBorderSpace(&widths); }, E_NOTIMPL},
      {"SetBorderSpace", [&] { return frame->SetBorderSpace(&widths); }, E_NOTIMPL},
      {"SetActiveObject", [&] { return frame->SetActiveObject(nullptr, nullptr); }, E_NOTIMPL},
      {"InsertMenus", [&] { return frame->InsertMenus(nullptr, &groups); }, E_NOTIMPL},
      {"SetMenu", [&] { return frame->SetMenu(nullptr, nullptr, nullptr); }, E_NOTIMPL},
      {"RemoveMenus", [&] { return frame->RemoveMenus(nullptr); }, E_NOTIMPL},
      {"SetStatusText", [&] { return frame->SetStatusText(L"status"); }, S_OK},
      {"EnableModeless", [&] { return frame->EnableModeless(TRUE); }, E_NOTIMPL},
      {"TranslateAccelerator", [&] { return frame->TranslateAccelerator(&message, 0); }, S_OK},
      {"GetTypeInfoCount", [&] { return dispatch->GetTypeInfoCount(&count); }, E_NOTIMPL},
      {"GetTypeInfo", [&] { return dispatch->GetTypeInfo(0, 0, &info); }, E_NOTIMPL},
      {"Invoke (an ambient property)",
       [&] {
         DISPPARAMS none = {};
         VARIANT result;
         VariantInit(&result);
         // An ambient property query is answered as not found rather than with a value.
         return dispatch->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                 nullptr, nullptr);
       },
       DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_EQ(container, nullptr);
  // None of these calls leaves an extra reference behind.
  EXPECT_EQ(site->references, 1u);
}

TEST_F(HtmlSiteTest, GetWindowGivesTheHostWhileItExists) {
  // Both interfaces inherit GetWindow, and both must answer the same way.
  IOleWindow* windows[] = {static_cast<IOleInPlaceSite*>(site), static_cast<IOleInPlaceFrame*>(site)};
  for (IOleWindow* window : windows) {
    HWND out = nullptr;
    EXPECT_EQ(window->GetWindow(&out), S_OK);
    EXPECT_EQ(out, host);
    EXPECT_EQ(window->GetWindow(nullptr), E_POINTER);
  }
  // Once the host is gone, GetWindow answers S_FALSE and writes a null window.
  DestroyWindow(host);
  for (IOleWindow* window : windows) {
    HWND out = host;
    EXPECT_EQ(window->GetWindow(&out), S_FALSE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(HtmlSiteTest, GetWindowContextDescribesTheHostWindow) {
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position, clip;
  // Filling the outputs with 0xCC shows any field that GetWindowContext leaves unwritten.
  FillMemory(&position, sizeof position, 0xCC);
  FillMemory(&clip, sizeof clip, 0xCC);
  OLEINPLACEFRAMEINFO info;
  FillMemory(&info, sizeof info, 0xCC);
  ASSERT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);

  // The frame handed out is the site itself with one new reference, dropped just below.
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site));
  EXPECT_EQ(site->references, 2u);
  frame->Release();
  // No separate document window is given.
  EXPECT_EQ(document, nullptr);
  const RECT area = {0, 0, kWidth, kHeight};
  EXPECT_TRUE(EqualRect(&position, &area));
  EXPECT_TRUE(EqualRect(&clip, &area));
  EXPECT_EQ(info.cb, sizeof(OLEINPLACEFRAMEINFO));
  // Five four-byte fields make 20 bytes on a 32-bit build.
  if (sizeof(void*) == 4) EXPECT_EQ(info.cb, 20u);
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.hwndFrame, host);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);

  // The client area follows the window.
  SetWindowPos(host, nullptr, 0, 0, 50, 30, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  frame->Release();
  const RECT smaller = {0, 0, 50, 30};
  EXPECT_TRUE(EqualRect(&position, &smaller));
  EXPECT_TRUE(EqualRect(&clip, &smaller));

  EXPECT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, nullptr), E_POINTER);
  EXPECT_EQ(site->GetWindowContext(nullptr, &document, &position, &clip, &info), E_POINTER);
  EXPECT_EQ(site->references, 1u);
}

TEST_F(HtmlSiteTest, GetIDsOfNamesKnowsNoName) {
  wchar_t first[] = L"Visible", second[] = L"Offline", third[] = L"Navigate";
  LPOLESTR names[] = {first, second, third};
  DISPID ids[4] = {7, 7, 7, 7};
  // Three names are asked for and none is known; each gets DISPID_UNKNOWN and the fourth slot is
  // left alone.
  EXPECT_EQ(site->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  EXPECT_EQ(ids[3], 7);  // only as many as asked for
}

// The site holds the control until its count reaches zero, then releases it once.
TEST_F(HtmlSiteTest, TheLastReleaseReleasesTheHostedControl) {
  FakeControl control;
  site->control = &control;
  site->AddRef();
  static_cast<IDispatch*>(site)->AddRef();
  // References taken through one interface can be dropped through another; the control is
  // untouched while any remain.
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(site)->Release(), 2u);
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->Release(), 1u);
  EXPECT_EQ(control.releases, 0);
  EXPECT_EQ(site->Release(), 0u);
  // The site is gone after the last release, so TearDown must not touch it.
  site = nullptr;
  EXPECT_EQ(control.releases, 1);
  EXPECT_EQ(control.references, 0u);
}

}  // namespace
