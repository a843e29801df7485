// Loading a library of the device and looking up an entry point, as the phone does it.
#pragma once

#include "platform/text.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;

// A plain name (no backslash) is looked for in the program's folder, then in the device's
// \Windows, and nowhere else (never the host's library path or the current folder). A path is
// loaded from that place. Gives nullptr when not found or not loadable.
HMODULE LoadLibrary(TextView name_or_path);
void* GetProcAddress(HMODULE module, const char* name);
void FreeLibrary(HMODULE module);
