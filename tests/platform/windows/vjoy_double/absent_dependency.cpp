// A library that the needy stand-in imports from. It is built away from the
// stand-in and never copied beside it, so loading the stand-in fails for want
// of it.
extern "C" __declspec(dllexport) int tavrel_absent_dependency_answer() { return 42; }
