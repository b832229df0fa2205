/*
 * Implements the OLE container side for an embedded browser control as a single object. make()
 * places it in platform-allocated memory with a count of 1, and Release() destroys it and frees
 * that memory when the count reaches zero, after dropping the held control reference.
 * QueryInterface hands out the four base pointers, and GetWindowContext also returns the object
 * itself as the frame. Most notifications are accepted or declined without effect; only the
 * window, the client rectangle and the frame info carry data.
 */
#include "htmlview/html_site.h"

#include <new>

#include "platform/memory.h"

namespace bix {

HtmlSite* HtmlSite::make(HWND host) {
  void* memory = allocate(sizeof(HtmlSite));
  // Placement new on the platform allocator, so the object must end through Release(), never
  // through delete.
  return memory != nullptr ? new (memory) HtmlSite(host) : nullptr;
}

// IUnknown

STDMETHODIMP HtmlSite::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // IUnknown maps to the client-site base, so every request for IUnknown returns the same pointer,
  // as COM identity requires.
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
  // The returned pointer carries its own reference, which the caller must release.
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) HtmlSite::AddRef() { return ++references; }

STDMETHODIMP_(ULONG) HtmlSite::Release() {
  // The count is copied first because the members are gone once the object is released.
  ULONG left = --references;
  if (left == 0) {
    // The control reference is dropped before destruction, since the memory holding control is
    // freed right after.
    if (control != nullptr) control->Release();
    control = nullptr;
    this->~HtmlSite();
    release(this);
  }
  return left;
}

// IOleClientSite

STDMETHODIMP HtmlSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::GetContainer(IOleContainer** container) {
  // The out pointer is cleared even on failure, as COM requires of out parameters.
  if (container != nullptr) *container = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP HtmlSite::ShowObject() { return S_OK; }
STDMETHODIMP HtmlSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP HtmlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// IOleWindow

// A host window that is gone is not handed out: its handle may already name
// another window.
STDMETHODIMP HtmlSite::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  bool exists = hostWindow != nullptr && IsWindow(hostWindow);
  *window = exists ? hostWindow : nullptr;
  return exists ? S_OK : S_FALSE;
}
STDMETHODIMP HtmlSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// IOleInPlaceSite

STDMETHODIMP HtmlSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP HtmlSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP HtmlSite::OnUIActivate() { return S_OK; }

STDMETHODIMP HtmlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                        LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
    return E_POINTER;
  *frame = static_cast<IOleInPlaceFrame*>(this);
  // The frame pointer handed out counts as a new reference.
  AddRef();
  *document = nullptr;
  RECT area = {};
  // Without a host window, both rectangles stay empty.
  if (hostWindow != nullptr) GetClientRect(hostWindow, &area);
  *position = area;
  *clip = area;
  info->cb = sizeof(OLEINPLACEFRAMEINFO);  // 20 on 32-bit Windows
  info->fMDIApp = FALSE;
  info->hwndFrame = hostWindow;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP HtmlSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP HtmlSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::OnPosRectChange(LPCRECT) { return S_OK; }

// IOleInPlaceFrame

STDMETHODIMP HtmlSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP HtmlSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

// IDispatch

STDMETHODIMP HtmlSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP HtmlSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (ids != nullptr)
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
STDMETHODIMP HtmlSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace bix
