// A program that imports WINMM as tavrel.exe once did: with the planted
// winmm.dll beside it, the planted one is loaded. It shows that the planted
// library's test can see the fault it looks for.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>

int main() { return timeBeginPeriod(1) == 0 ? 0 : 1; }
