// The work folder, the save dialog, the copies, the archive pass and the folder clean-up.
#include "run/backup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "app/file_chooser.h"
#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/cfile.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/fs.h"
#include "platform/ui/mfc.h"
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

// How many numbered neighbours of the work folder are tried before the run does without one.
constexpr int kWorkFolderTries = 1000;

// A copy counts once its bytes are on the disk: the packer may rewrite the original right after.
bool CopyAndSync(TextView from, TextView to) {
  if (!CopyFile(from, to, false)) return false;
  File copy;
  return copy.Open(to, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting) && copy.Flush();
}

bool SameBytes(TextView a_path, TextView b_path) {
  File a, b;
  if (!a.Open(a_path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting) ||
      !b.Open(b_path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting))
    return false;
  static constexpr std::size_t kChunk = 1 << 16;
  auto a_bytes = std::make_unique<char[]>(kChunk), b_bytes = std::make_unique<char[]>(kChunk);
  for (;;) {
    const auto a_got = a.Read(a_bytes.get(), kChunk), b_got = b.Read(b_bytes.get(), kChunk);
    if (!a_got || !b_got || *a_got != *b_got) return false;
    if (*a_got == 0) return true;
    if (std::memcmp(a_bytes.get(), b_bytes.get(), *a_got) != 0) return false;
  }
}

// The run log's path: "log.txt" unless a copy has that name (a listed file may), else "log1.txt"
// and on.
Text FreeLogPath(TextView work_folder) {
  Text path = Text(work_folder) + u"\\log.txt";
  for (int i = 1; FileExists(path) || IsSymbolicLink(path); ++i)
    path = Text(work_folder) + u"\\log" + Format(u"%d", {i}) + u".txt";
  return path;
}

// Deletes the run log however the pass ends: it is no original, and the work folder may be kept.
struct LogRemover {
  const Text& path;
  ~LogRemover() { DeleteFile(path); }
};

// Deletes what lies under a folder as ClearFolder does, but keeps every file `keep` names.
bool ClearFolderKeeping(TextView folder, bool remove_subfolders, const std::function<bool(TextView)>& keep) {
  if (folder == u"\\" || folder == u"\\Windows\\") return false;
  // The phone has no links; on the host a linked folder would lead the walk outside.
  if (IsSymbolicLink(WithoutTrailingBackslash(folder))) return false;
  const std::vector<FindData> entries = FindFiles(Text(folder) + u"*.*");
  for (const FindData& entry : entries) {
    const Text path = Text(folder) + entry.name;
    if (entry.attributes & kAttrDirectory) {
      ClearFolderKeeping(path + u"\\", true, keep);
      if (remove_subfolders) RemoveDirectory(path);
    } else if (!keep || !keep(path)) {
      try {
        CFile::Remove(path);
      } catch (const CFileException&) {
        // A file that cannot be deleted stays; the rest of the folder is still cleared.
      }
    }
  }
  return !entries.empty();
}

// Matches the archive by identity; when the archive's identity cannot be read, nothing matches.
std::function<bool(TextView)> IsArchive(TextView archive_path) {
  const std::optional<FileIdentity> archive = archive_path.empty() ? std::nullopt : IdentityOf(archive_path);
  if (!archive) return {};
  return [archive](TextView path) { return IdentityOf(path) == archive; };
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

Text PrepareWorkFolder(TextView base) {
  for (int i = 0; i < kWorkFolderTries; ++i) {
    const Text folder = i == 0 ? Text(base) : Text(base) + Format(u"%d", {i});
    if (IsSymbolicLink(folder)) continue;
    const std::vector<FindData> found = FindFiles(folder);
    if (found.empty()) {
      if (CreateDirectory(folder)) return folder;
    } else if ((found[0].attributes & kAttrDirectory) && FindFiles(folder + u"\\*.*").empty()) {
      return folder;
    }
  }
  return {};
}

std::vector<CopyState> CopyToWorkFolder(const std::vector<RunRow>& rows, TextView work_folder) {
  std::vector<CopyState> copies(rows.size(), CopyState::None);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!FileExists(rows[i].path) || QueryFileSize(rows[i].path) == 0) continue;
    if (work_folder.empty()) {
      copies[i] = CopyState::Failed;
      continue;
    }
    // Rows of one name share a copy path: this copy replaces any earlier row's.
    for (std::size_t j = 0; j < i; ++j)
      if (EqualNoCase(rows[j].name, rows[i].name) && copies[j] == CopyState::Made) copies[j] = CopyState::Failed;
    const Text copy = BackupCopyPath(work_folder, rows[i].name);
    copies[i] = CopyAndSync(rows[i].path, copy) ? CopyState::Made : CopyState::Failed;
    if (copies[i] == CopyState::Failed) DeleteFile(copy);
  }
  return copies;
}

bool CopyStillNeeded(const RunRow& row, bool size_shown, TextView copy_path) {
  if (!size_shown || row.after <= 0) return true;
  return row.after == row.before && !SameBytes(row.path, copy_path);
}

ArchivePassResult RunArchivePass(TextView archive_path, TextView work_folder, const RunFigures& figures,
                                 std::int64_t start_time) {
  CWaitCursor busy;
  ArchivePassResult result;
  // A path the user picked inside the work folder may name a copy; creating the archive there
  // would wipe it.
  if (const std::optional<FileIdentity> target = IdentityOf(archive_path)) {
    for (const RunRow& row : figures.rows)
      if (IdentityOf(BackupCopyPath(work_folder, row.name)) == target) return result;
  }
  std::unique_ptr<ArchiveWriter, ArchiveCloser> archive(ArchiveCreate(archive_path));
  result.created = archive != nullptr;
  bool stored = result.created;
  const Text log_path = FreeLogPath(work_folder);
  const LogRemover log_remover{log_path};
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
  result.stored = stored && ArchiveOnDisk(archive_path);
  return result;
}

void DropArchiveFromWorkFolder(TextView work_folder, TextView archive_path) {
  const std::function<bool(TextView)> is_archive = IsArchive(archive_path);
  if (!is_archive) return;
  for (const FindData& entry : FindFiles(Text(work_folder) + u"\\*.*")) {
    const Text path = Text(work_folder) + u"\\" + entry.name;
    if (!(entry.attributes & kAttrDirectory) && is_archive(path)) DeleteFile(path);
  }
}

Text BackupKeptMessage(TextView work_folder) {
  return u"备份文件没有保存成功, 原始文件保存在:\n" + Text(work_folder);
}

Text CopyFailedMessage(const std::vector<Text>& paths) {
  Text text = u"以下文件无法备份, 保持原样:";
  for (const Text& path : paths) text += u"\n" + path;
  return text;
}

bool ClearFolder(TextView folder, bool remove_subfolders) { return ClearFolderKeeping(folder, remove_subfolders, {}); }

void RemoveWorkFolder(TextView work_folder, TextView archive_path) {
  const Text folder = Text(work_folder) + u"\\";
  ClearFolderKeeping(folder, false, IsArchive(archive_path));
  RemoveDirectory(folder);
}
