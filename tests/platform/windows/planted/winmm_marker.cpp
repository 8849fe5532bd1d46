// A winmm.dll planted beside a program, as one left in a downloads folder
// would be: loading it leaves a file "winmm_was_loaded" beside it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

void mark(HMODULE self) {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"winmm_was_loaded";
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) mark(self);
  return TRUE;
}

// What a program that imports WINMM for its timer asks of it.
extern "C" __declspec(dllexport) UINT WINAPI timeBeginPeriod(UINT) { return 0; }
