// Binding to the chooser kit: load it for one request, call tGetFile, unload it; and the open
// request of the Add file command.
#include "app/file_chooser.h"

#include <array>
#include <cstring>

#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/library.h"
#include "platform/module.h"

Text g_strOpenFolder = u"\\";
Text g_strLastExt = u"exe";

namespace {

// Filter lists: pairs of description and pattern, each zero-terminated, ended by one more zero.
constexpr char16_t kExeFirst[] = u"EXE 文件 (*.exe)   \0*.exe\0DLL 文件 (*.dll)   \0*.dll\0";
constexpr char16_t kDllFirst[] = u"DLL 文件 (*.dll)   \0*.dll\0EXE (*.exe)\0*.exe\0";

// The second place to look for the kit: "\Windows\" under the first component of the
// documents folder.
Text KitPathBesideDocuments() {
  const Text documents = GetDocumentsFolder();
  if (documents.empty()) return {};
  std::size_t end = documents.find(u'\\', 1);
  if (end == Text::npos) end = documents.size();
  return documents.substr(0, end) + u"\\Windows\\" + u"tgetfile.dll";
}

}  // namespace

int ShowFileChooser(int mode, FileChooserRequest* request) {
  HMODULE kit = LoadLibrary(u"tgetfile.dll");
  if (!kit) {
    const Text second = KitPathBesideDocuments();
    if (second.empty()) return 0;
    kit = LoadLibrary(second);
    if (!kit) return 0;
  }
  auto entry = reinterpret_cast<TGetFileFn>(GetProcAddress(kit, "tGetFile"));
  if (!entry) {
    FreeLibrary(kit);
    return 0;
  }
  const int result = entry(mode, request);
  FreeLibrary(kit);
  return result;
}

int ShowOpenChooser(FileChooserRequest* request) { return ShowFileChooser(kChooserOpen, request); }
int ShowSaveChooser(FileChooserRequest* request) { return ShowFileChooser(kChooserSave, request); }

Text AskFileToAdd() {
  const char16_t* filter = EqualNoCase(g_strLastExt, u"dll") ? kDllFirst : kExeFirst;
  std::array<char16_t, 260> file{};
  const Text initial_folder = g_strOpenFolder;
  FileChooserRequest request;
  std::memset(&request, 0, sizeof request);
  request.structSize = sizeof request;
  request.owner = g_hMainWnd;
  request.filter = filter;
  request.file = file.data();
  request.fileSize = static_cast<std::uint32_t>(file.size());
  request.fileTitleSize = 260;
  request.initialDir = initial_folder.c_str();
  request.title = u"选择可执行文件               ";
  request.flags = kChooserHideReadOnly;
  if (ShowOpenChooser(&request) != 1) return {};

  file.back() = 0;  // whatever the kit did, the path ends inside the buffer
  const Text path(file.data());
  const PathParts parts = SplitPath(path);
  g_strOpenFolder = parts.folder;
  if (parts.name.empty()) return {};
  g_strLastExt = parts.name.size() <= 3 ? parts.name : parts.name.substr(parts.name.size() - 3);
  return path;
}
