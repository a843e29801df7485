// File facts: the program's own path and folder, sizes, size texts, path parts, existence.
#include "app/file_facts.h"

#include "platform/cfile.h"
#include "platform/device.h"
#include "platform/fs.h"
#include "platform/module.h"

Text GetProgramPath() {
  Text path = GetModuleFileName();
  if (path.size() >= kMaxPath) path.resize(kMaxPath - 1);  // the module path buffer holds 260
  return path;
}

Text GetProgramFolder() {
  const Text path = GetProgramPath();
  const std::size_t slash = path.rfind(u'\\');
  if (slash == Text::npos) return u"\\";
  return path.substr(0, slash);
}

std::int32_t QueryFileSize(TextView path) {
  CFile file;
  CFileException ignored;
  if (!file.Open(path, CFile::modeRead | CFile::shareExclusive, &ignored)) return 0;
  CFileStatus status;
  file.GetStatus(status);
  file.Close();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(status.m_size));
}

Text FormatSizeText(std::int32_t n) {
  if (n <= 0) return {};
  if (n <= 1024) return Format(u"%d Bytes", {n});
  // Scaled in single precision, as the phone's code does: counts above 2^24 first lose their
  // low bits in the conversion.
  if (n <= 1048576) return Format(u"%0.2lf KB", {static_cast<double>(static_cast<float>(n) * (1.0f / 1024))});
  return Format(u"%0.2lf MB", {static_cast<double>(static_cast<float>(n) * (1.0f / 1048576))});
}

Text GetFileSizeText(TextView path) { return FormatSizeText(QueryFileSize(path)); }

PathParts SplitPath(TextView path) {
  const std::size_t slash = path.rfind(u'\\');
  const std::size_t cut = slash == TextView::npos ? 0 : slash + 1;
  return {Text(path.substr(0, cut)), Text(path.substr(cut))};
}

bool FileExists(TextView path) { return !FindFiles(path).empty(); }
