/* The few dynamic-loading calls the stand-in host makes, on Windows' own loader: plug-ins are
 * DLLs there. Only the stand-in's Windows build sees this header. */
#ifndef VESK_WINDOWS_DLFCN_H
#define VESK_WINDOWS_DLFCN_H

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdio.h>
#include <string.h>

#define RTLD_NOW 2
#define RTLD_LOCAL 0

static char vesk_dlerror_text[512];
static int vesk_dlerror_set = 0;

static void vesk_dlerror_record(const char* what, const char* name) {
  char reason[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, GetLastError(),
                 0, reason, sizeof(reason), NULL);
  size_t n = strlen(reason);
  while (n > 0 && (reason[n - 1] == '\n' || reason[n - 1] == '\r' || reason[n - 1] == ' '))
    reason[--n] = '\0';
  snprintf(vesk_dlerror_text, sizeof(vesk_dlerror_text), "%s %s: %s", what, name, reason);
  vesk_dlerror_set = 1;
}

/* A path with '/' separators, as the stand-in writes them; the loader wants '\'. */
static inline void* dlopen(const char* path, int mode) {
  (void)mode;
  char native[MAX_PATH];
  if (strlen(path) >= sizeof(native)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    vesk_dlerror_record("cannot load", path);
    return NULL;
  }
  strcpy(native, path);
  for (char* c = native; *c; ++c)
    if (*c == '/') *c = '\\';
  HMODULE module = LoadLibraryA(native);
  if (!module) vesk_dlerror_record("cannot load", path);
  return (void*)module;
}

static inline void* dlsym(void* handle, const char* name) {
  FARPROC found = GetProcAddress((HMODULE)handle, name);
  if (!found) vesk_dlerror_record("no symbol", name);
  return (void*)found;
}

static inline int dlclose(void* handle) {
  return FreeLibrary((HMODULE)handle) ? 0 : -1;
}

static inline const char* dlerror(void) {
  if (!vesk_dlerror_set) return NULL;
  vesk_dlerror_set = 0;
  return vesk_dlerror_text;
}

#endif
