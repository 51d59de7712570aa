/*
 * Reports a WebView2 page's requests for new windows to a function of the caller's, calling COM by
 * table position instead of through declared interfaces. onNewWindow takes the web view from the
 * controller and registers a hand-built handler with it; each event then reaches the handler's
 * invoke, which suppresses the window and passes on the address. Reference counts alone decide how
 * long the handler lives.
 */
#include "platform/webview2.hpp"

#include <windows.h>

#include <atomic>

#include "base/win32.hpp"
#include "platform/system_procedure.hpp"

namespace kov::platform::webview2 {

namespace {

// Positions in the interfaces' tables, counted from IUnknown's three.
constexpr int kControllerGetCoreWebView2 = 25;    // ICoreWebView2Controller::get_CoreWebView2
constexpr int kWebViewAddNewWindowRequested = 44;  // ICoreWebView2::add_NewWindowRequested
constexpr int kArgsGetUri = 3;                     // ICoreWebView2NewWindowRequestedEventArgs::get_Uri
constexpr int kArgsPutHandled = 6;                 // ICoreWebView2NewWindowRequestedEventArgs::put_Handled
constexpr int kRelease = 2;

constexpr GUID kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidNewWindowHandler{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// The function at `index` of a COM object's table.
template <class Fn>
Fn method(void* object, int index) {
  // A COM object begins with a pointer to its table of functions. Nothing checks Fn against the
  // slot, so a wrong index or signature still compiles and calls the wrong function.
  return reinterpret_cast<Fn>((*static_cast<void***>(object))[index]);
}

void release(void* object) { method<ULONG(STDMETHODCALLTYPE*)(void*)>(object, kRelease)(object); }

// ICoreWebView2NewWindowRequestedEventHandler: IUnknown's three and Invoke.
struct NewWindowHandler {
  struct Table {
    // The order is the binary contract: callers reach these as slots 0 to 3.
    HRESULT(STDMETHODCALLTYPE* queryInterface)(NewWindowHandler*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* addRef)(NewWindowHandler*);
    ULONG(STDMETHODCALLTYPE* release)(NewWindowHandler*);
    HRESULT(STDMETHODCALLTYPE* invoke)(NewWindowHandler*, void* sender, void* args);
  };
  // Must stay the first member, and the struct without virtual functions: COM reads the table
  // pointer at offset 0.
  const Table* table;
  std::atomic<ULONG> references{1};
  std::function<void(std::string)> fn;

  static HRESULT STDMETHODCALLTYPE queryInterface(NewWindowHandler* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (!IsEqualGUID(iid, kIidUnknown) && !IsEqualGUID(iid, kIidNewWindowHandler)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    addRef(self);
    *out = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(NewWindowHandler* self) { return ++self->references; }
  static ULONG STDMETHODCALLTYPE release(NewWindowHandler* self) {
    // The decrement's own result is tested, as a second read of the counter could race with
    // another thread or touch a deleted object.
    const ULONG left = --self->references;
    if (left == 0) delete self;
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(NewWindowHandler* self, void*, void* args) {
    if (args == nullptr) return S_OK;
    // Comes before the address is read, so WebView2 opens no window of its own even when that read
    // fails.
    method<HRESULT(STDMETHODCALLTYPE*)(void*, BOOL)>(args, kArgsPutHandled)(args, TRUE);
    LPWSTR uri = nullptr;
    if (FAILED(method<HRESULT(STDMETHODCALLTYPE*)(void*, LPWSTR*)>(args, kArgsGetUri)(args, &uri)) || uri == nullptr)
      return S_OK;
    // Copied first, because the callee-allocated string is freed below.
    const std::string url = kov::win32::narrow(uri);
    static const auto taskMemFree = systemProcedure<void(WINAPI*)(void*)>(L"ole32.dll", "CoTaskMemFree");
    if (taskMemFree != nullptr) taskMemFree(uri);
    if (!url.empty() && self->fn) self->fn(url);
    return S_OK;
  }
  static constexpr Table kTable{queryInterface, addRef, release, invoke};
};

}  // namespace

bool onNewWindow(void* controller, std::function<void(std::string url)> fn) {
  if (controller == nullptr) return false;
  void* webView = nullptr;
  if (FAILED(method<HRESULT(STDMETHODCALLTYPE*)(void*, void**)>(controller, kControllerGetCoreWebView2)(controller, &webView)) ||
      webView == nullptr)
    return false;
  auto* handler = new NewWindowHandler{&NewWindowHandler::kTable, 1, std::move(fn)};
  std::int64_t token = 0;  // EventRegistrationToken: the handler stays for the view's life
  const HRESULT added =
      method<HRESULT(STDMETHODCALLTYPE*)(void*, void*, std::int64_t*)>(webView, kWebViewAddNewWindowRequested)(webView, handler, &token);
  // After a successful add the count falls from 2 to 1; after a failed one from 1 to 0, which
  // deletes the handler and fn.
  NewWindowHandler::release(handler);  // the web view holds its own reference
  release(webView);
  return SUCCEEDED(added);
}

}  // namespace kov::platform::webview2
