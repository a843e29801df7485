// The work folder, the save dialog, the copies, the archive pass and the folder clean-up.
#include "run/backup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "app/file_chooser.h"
#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/cfile.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/mfc.h"
#include "zip/archive_writer.h"

Text g_strBackupFolder = u"\\";
int g_nBackupCount = 1;

namespace {

// The ZIP filter, copied into a buffer of 56 bytes for the kit.
constexpr char16_t kZipFilter[] = u"ZIP 压缩文件 (*.zip)   \0*.zip\0";

// Closes the archive when the pass is left by a file error, so its file is not held open.
struct ArchiveCloser {
  void operator()(ArchiveWriter* archive) const { ArchiveClose(archive); }
};

// The archive's bytes reach the disk before the copies, the only other trace of the originals,
// are deleted.
bool ArchiveOnDisk(TextView archive_path) {
  File archive;
  return archive.Open(archive_path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting) &&
         archive.Flush();
}

Text WithoutTrailingBackslash(TextView folder) {
  if (!folder.empty() && folder.back() == u'\\') folder.remove_suffix(1);
  return Text(folder);
}

}  // namespace

Text WorkFolderPath() { return GetProgramFolder() + u"\\Temp"; }

Text BackupCopyPath(TextView work_folder, TextView name) { return Text(work_folder) + u"\\" + Text(name); }

Text DefaultArchiveName(std::int64_t now, int count) {
  const LocalTime date = ToLocalTime(now);
  return Format(u"UPX_%d%d%d_%d", {date.day, date.month, date.year, count});
}

Text AskBackupPath() {
  std::array<char16_t, 260> file{};
  const Text name = DefaultArchiveName(CurrentTime(), g_nBackupCount);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(std::min(name.size(), file.size() - 1)),
            file.begin());
  std::array<char16_t, 28> filter{};
  static_assert(sizeof kZipFilter <= sizeof filter);
  std::memcpy(filter.data(), kZipFilter, sizeof kZipFilter);
  const Text initial_folder = g_strBackupFolder;

  FileChooserRequest request;
  std::memset(&request, 0, sizeof request);
  request.structSize = sizeof request;
  request.owner = g_hMainWnd;
  request.filter = filter.data();
  request.file = file.data();
  request.fileSize = static_cast<std::uint32_t>(file.size());
  request.fileTitleSize = 260;
  request.initialDir = initial_folder.c_str();
  request.title = u"保存备份文件          ";
  request.flags = kChooserPathMustExist | kChooserOverwritePrompt | kChooserHideReadOnly;
  request.defaultExt = u"zip";
  if (ShowSaveChooser(&request) != 1) return {};

  file.back() = 0;  // whatever the kit did, the path ends inside the buffer
  const Text path(file.data());
  const PathParts parts = SplitPath(path);
  g_strBackupFolder = parts.folder;
  if (parts.name.empty()) return {};
  ++g_nBackupCount;
  return path;
}

void PrepareWorkFolder(TextView work_folder) {
  if (FileExists(work_folder))
    ClearFolder(Text(work_folder) + u"\\", false);
  else
    CreateDirectory(work_folder);
}

std::vector<bool> CopyToWorkFolder(const std::vector<RunRow>& rows, TextView work_folder) {
  std::vector<bool> copied(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!FileExists(rows[i].path) || QueryFileSize(rows[i].path) == 0) continue;
    // Rows of one name share a copy path: this copy replaces any earlier row's.
    for (std::size_t j = 0; j < i; ++j)
      if (EqualNoCase(rows[j].name, rows[i].name)) copied[j] = false;
    copied[i] = CopyFile(rows[i].path, BackupCopyPath(work_folder, rows[i].name), false);
  }
  return copied;
}

bool RunArchivePass(TextView archive_path, TextView work_folder, const RunFigures& figures,
                    std::int64_t start_time) {
  CWaitCursor busy;
  std::unique_ptr<ArchiveWriter, ArchiveCloser> archive(ArchiveCreate(archive_path));
  bool stored = archive != nullptr;
  const Text log_path = Text(work_folder) + u"\\log.txt";
  CFile log;
  if (CreateRunLog(log, log_path)) {
    for (const RunRow& row : figures.rows) {
      if (!IsChangedRow(row)) continue;
      stored &= ArchiveAddFile(archive.get(), row.name, BackupCopyPath(work_folder, row.name)) == ArchiveResult::Ok;
    }
    FinishRunLog(log, RunLogText(figures, FormatLogDate(start_time), FormatLogTime(start_time)));
  } else {
    stored = false;
  }
  stored &= ArchiveAddFile(archive.get(), u"Readme.txt", log_path) == ArchiveResult::Ok;
  stored &= ArchiveClose(archive.release()) == ArchiveResult::Ok;
  return stored && ArchiveOnDisk(archive_path);
}

Text BackupKeptMessage(TextView work_folder) {
  return u"备份文件没有保存成功, 原始文件保存在:\n" + Text(work_folder);
}

bool ClearFolder(TextView folder, bool remove_subfolders) {
  if (folder == u"\\" || folder == u"\\Windows\\") return false;
  // The phone has no links; on the host a linked folder would lead the walk outside.
  if (IsSymbolicLink(WithoutTrailingBackslash(folder))) return false;
  const std::vector<FindData> entries = FindFiles(Text(folder) + u"*.*");
  for (const FindData& entry : entries) {
    const Text path = Text(folder) + entry.name;
    if (entry.attributes & kAttrDirectory) {
      ClearFolder(path + u"\\", true);
      if (remove_subfolders) RemoveDirectory(path);
    } else {
      try {
        CFile::Remove(path);
      } catch (const CFileException&) {
        // A file that cannot be deleted stays; the rest of the folder is still cleared.
      }
    }
  }
  return !entries.empty();
}

void RemoveWorkFolder(TextView work_folder) {
  const Text folder = Text(work_folder) + u"\\";
  ClearFolder(folder, false);
  RemoveDirectory(folder);
}
