#pragma once
// A procedure of a system library looked up by name when it is first wanted, rather than bound
// when the program loads. Windows only (includes <windows.h>).
#include <windows.h>

namespace kov::platform {

// `name` from `library` (loaded if the program has not loaded it yet); null when either is missing.
template <class Fn>
Fn systemProcedure(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace kov::platform
