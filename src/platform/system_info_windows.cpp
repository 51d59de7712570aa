// The Windows version from ntdll (GetVersionEx answers what the manifest declares, not the
// system), and the WebView2 Runtime's version from where its installer records it.
#include <windows.h>

#include <string>

#include "base/win32.hpp"
#include "platform/system_info.hpp"
#include "platform/system_procedure.hpp"

namespace kov::platform {

std::string systemVersion() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto getVersion = systemProcedure<RtlGetVersion>(L"ntdll.dll", "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (getVersion == nullptr || getVersion(&info) != 0) return {};
  std::string text = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                     "." + std::to_string(info.dwBuildNumber);
  // Wine answers for the Windows it imitates; the driver's report should say it is Wine.
  using WineGetVersion = const char*(CDECL*)();
  if (auto wine = systemProcedure<WineGetVersion>(L"ntdll.dll", "wine_get_version"))
    if (const char* v = wine(); v != nullptr) text += std::string(", under Wine ") + v;
  return text;
}

std::string webViewRuntime() {
  wchar_t folder[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return "WebView2 fixed-version runtime in " + win32::narrow(folder);
  constexpr wchar_t kClient[] = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  struct Place {
    HKEY root;
    const wchar_t* prefix;
  };
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\"},
      {HKEY_CURRENT_USER, L"Software\\"},
  };
  for (const Place& place : places) {
    const std::wstring key = std::wstring(place.prefix) + kClient;
    wchar_t version[64] = {};
    DWORD size = sizeof version;
    if (RegGetValueW(place.root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, version, &size) != ERROR_SUCCESS) continue;
    const std::wstring pv(version);
    // An uninstalled runtime may leave its entry behind with this version.
    if (!pv.empty() && pv != L"0.0.0.0") return "WebView2 " + win32::narrow(pv);
  }
  return {};
}

}  // namespace kov::platform
