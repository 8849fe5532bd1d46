// A vJoyInterface.dll that cannot be loaded: it imports from a library that is
// not there.
extern "C" __declspec(dllimport) int tavrel_absent_dependency_answer();

extern "C" __declspec(dllexport) int __cdecl vJoyEnabled() { return tavrel_absent_dependency_answer() == 42; }
