// The plug-in's own DLL entry point. Without one, a link against the host's own import
// libraries would resolve DllMain from MaxAudio.dll, which exports one.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // No per-thread work: spare the loader the calls for every thread the host starts.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
