// The request record handed to the chooser kit: the phone's standard open/save file request,
// field for field in its order and widths, with pointer-sized address fields.
#pragma once

#include <cstdint>

struct FileChooserRequest {
  std::uint32_t structSize;        // sizeof(FileChooserRequest)
  void* owner;                     // owner window (HWND)
  void* instance;                  // module instance, 0
  const char16_t* filter;          // pairs of texts (description, pattern), ended by one more 0
  char16_t* customFilter;
  std::uint32_t customFilterSize;
  std::uint32_t filterIndex;
  char16_t* file;                  // in: default name; out: the chosen full path
  std::uint32_t fileSize;          // in characters
  char16_t* fileTitle;
  std::uint32_t fileTitleSize;
  const char16_t* initialDir;
  const char16_t* title;
  std::uint32_t flags;
  std::uint16_t fileOffset;
  std::uint16_t extensionOffset;
  const char16_t* defaultExt;
  std::intptr_t custData;
  void* hook;
  const char16_t* templateName;
};

// Flag bits the program sets.
constexpr std::uint32_t kChooserOverwritePrompt = 0x2;
constexpr std::uint32_t kChooserHideReadOnly = 0x4;
constexpr std::uint32_t kChooserPathMustExist = 0x800;

// Modes of tGetFile.
constexpr int kChooserOpen = 0;
constexpr int kChooserSave = 1;

// The kit's one entry point, exported as extern "C" int tGetFile(int mode, FileChooserRequest*).
using TGetFileFn = int (*)(int mode, FileChooserRequest* request);
