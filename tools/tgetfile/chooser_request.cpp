// Reading a chooser request and writing its answer.
#include "tools/tgetfile/chooser_request.h"

#include <algorithm>
#include <cstdint>

Text ReadRequestText(const char16_t* text, std::size_t max_units) {
  Text read;
  if (text == nullptr) return read;
  for (std::size_t i = 0; i < max_units && text[i] != u'\0'; ++i) read.push_back(text[i]);
  return read;
}

ChooserSetup SetupFromRequest(int mode, const FileChooserRequest& request) {
  ChooserSetup setup;
  setup.mode = mode;
  setup.filters = ParseFilterList(request.filter);
  // filterIndex counts from 1, so 2 selects filters[1]; 0 or an index past the list falls back to
  // the first filter.
  setup.filter = request.filterIndex > 0 ? request.filterIndex - 1 : 0;
  if (setup.filter >= setup.filters.size()) setup.filter = 0;
  if (request.file != nullptr && request.fileSize > 0) {
    setup.file = ReadRequestText(request.file, request.fileSize);
  }
  setup.initial_dir = ReadRequestText(request.initialDir);
  setup.flags = request.flags;
  setup.default_ext = ReadRequestText(request.defaultExt);
  // A leading dot is dropped, so ".txt" and "txt" both become "txt", which the model appends after
  // a dot of its own.
  if (!setup.default_ext.empty() && setup.default_ext.front() == u'.') {
    setup.default_ext.erase(0, 1);
  }
  return setup;
}

bool WriteChooserResult(FileChooserRequest& request, TextView path) {
  // Fails unless the path and its terminating null fit in fileSize units, and the offsets below
  // fit in 16 bits.
  if (request.file == nullptr || path.size() >= request.fileSize || path.size() > UINT16_MAX) {
    return false;
  }
  std::copy(path.begin(), path.end(), request.file);
  request.file[path.size()] = u'\0';

  std::size_t name = path.rfind(u'\\');
  name = name == TextView::npos ? 0 : name + 1;
  std::size_t dot = path.rfind(u'.');
  request.fileOffset = static_cast<std::uint16_t>(name);
  // Only a dot inside the file name counts: "\A.b\c" gives name 5 and dot 2, so the offset is 0.
  request.extensionOffset =
      static_cast<std::uint16_t>(dot != TextView::npos && dot > name ? dot + 1 : 0);

  TextView title = path.substr(name);
  // A title that does not fit with its null is not written, yet the result still succeeds.
  if (request.fileTitle != nullptr && title.size() < request.fileTitleSize) {
    std::copy(title.begin(), title.end(), request.fileTitle);
    request.fileTitle[title.size()] = u'\0';
  }
  return true;
}
