// The work folder, the save dialog, the copies, the archive pass and the folder clean-up.
#include "run/backup.h"

#include <algorithm>
#include <array>
#include <cstring>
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
#include "platform/replace.h"
#include "platform/ui/mfc.h"
#include "run/work_files.h"
#include "zip/archive_writer.h"

Text g_strBackupFolder = u"\\";
int g_nBackupCount = 1;

namespace {

// The ZIP filter, copied into a buffer of 56 bytes for the kit.
constexpr char16_t kZipFilter[] = u"ZIP 压缩文件 (*.zip)   \0*.zip\0";

// Drops an archive that is left before its explicit close (a file error, a failed entry): the
// path keeps what it held, which may be an earlier backup whose originals exist nowhere else.
struct ArchiveDiscarder {
  void operator()(ArchiveWriter* archive) const { ArchiveDiscard(archive); }
};

// The archive's bytes and its name reach the disk before the copies, the only other trace of
// the originals, are deleted.
bool ArchiveOnDisk(TextView archive_path) {
  File archive;
  if (!archive.Open(archive_path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting) ||
      !archive.Flush())
    return false;
  return FlushFolder(SplitPath(archive_path).folder);
}

Text WithoutTrailingBackslash(TextView folder) {
  if (!folder.empty() && folder.back() == u'\\') folder.remove_suffix(1);
  return Text(folder);
}

// How many numbered neighbours of the work folder are tried before the run does without one.
constexpr int kWorkFolderTries = 1000;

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

// Deletes the run log however the pass ends, but only while it is still the log: the user's
// archive may have taken its name.
struct MadeFileRemover {
  const MadeFile& file;
  ~MadeFileRemover() { RemoveMadeFile(file); }
};

// What a killed run left under a temporary name (a cut-short copy, a log) is no original: it
// goes, so that the folder can serve again. Everything else stays.
void RemoveLeftovers(TextView folder) {
  for (const FindData& entry : FindFiles(Text(folder) + u"\\*.*"))
    if (!(entry.attributes & kAttrDirectory) && IsTemporaryName(entry.name))
      DeleteFile(Text(folder) + u"\\" + entry.name);
}

// A new or reused work folder counts only once its own entry and its parent's are on the disk:
// a copy synced into a folder that a power cut takes away is no copy.
bool FolderOnDisk(TextView folder) { return FlushFolder(folder) && FlushFolder(SplitPath(folder).folder); }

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
      if (!CreateDirectory(folder)) continue;
      if (FolderOnDisk(folder)) return folder;
      RemoveDirectory(folder);
      return {};
    }
    if (!(found[0].attributes & kAttrDirectory)) continue;
    RemoveLeftovers(folder);
    RemoveReplacementLeftovers(folder);
    if (FindFiles(folder + u"\\*.*").empty()) return FolderOnDisk(folder) ? folder : Text();
  }
  return {};
}

std::vector<BackupCopy> CopyToWorkFolder(const std::vector<RunRow>& rows, TextView work_folder) {
  std::vector<BackupCopy> copies(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!FileExists(rows[i].path) || QueryFileSize(rows[i].path) == 0) continue;
    copies[i].state = CopyState::Failed;
    if (work_folder.empty()) continue;
    // The copy is of one version of the original, whole and on the disk, or there is none.
    MadeFile copy{BackupCopyPath(work_folder, rows[i].name), {}};
    const ReplaceResult copied = CopyThroughReplacement(rows[i].path, copy.path, false, &copy.identity);
    if (copied.error == ReplaceError::NotSynced) RemoveMadeFile(copy);
    if (!copied) continue;
    // Rows of one name share a copy path: this copy has replaced any earlier row's.
    for (std::size_t j = 0; j < i; ++j)
      if (EqualNoCase(rows[j].name, rows[i].name) && copies[j].state == CopyState::Made)
        copies[j].state = CopyState::Failed;
    copies[i] = {CopyState::Made, copy};
  }
  // A later row's copy that failed after taking the path has still replaced an earlier row's.
  for (BackupCopy& copy : copies)
    if (copy.state == CopyState::Made && IdentityOf(copy.file.path) != copy.file.identity)
      copy.state = CopyState::Failed;
  return copies;
}

bool CopyStillNeeded(const RunRow& row, bool size_shown, TextView copy_path) {
  if (!size_shown || row.after <= 0) return true;
  return row.after == row.before && !SameBytes(row.path, copy_path);
}

ArchivePassResult RunArchivePass(TextView archive_path, TextView work_folder, const RunFigures& figures,
                                 const std::vector<BackupCopy>& copies, std::int64_t start_time) {
  CWaitCursor busy;
  ArchivePassResult result;
  // The log is made first, under a name nobody can pick in the save dialog, so that an archive
  // path leading to it can be told as one leading to a copy: the archive would take its place.
  const std::optional<MadeFile> log_file = CreateTemporaryFile(work_folder);
  if (!log_file) return result;
  const MadeFileRemover log_remover{*log_file};
  // Under a name of the kind the run gives its own files, the archive would be taken for a
  // killed run's leftover and deleted by the next run.
  if (IsTemporaryName(SplitPath(archive_path).name)) return result;
  if (const std::optional<FileIdentity> target = IdentityOf(archive_path)) {
    if (target == log_file->identity) return result;
    for (const BackupCopy& copy : copies)
      if (copy.state == CopyState::Made && copy.file.identity == target) return result;
  }
  std::unique_ptr<ArchiveWriter, ArchiveDiscarder> archive(ArchiveCreate(archive_path));
  if (!archive) return result;
  CFile log;
  if (!CreateRunLog(log, log_file->path)) return result;
  bool stored = true;
  for (std::size_t i = 0; i < figures.rows.size(); ++i) {
    if (!IsChangedRow(figures.rows[i])) continue;
    // Only the copy the run made is the original; a file that took its name since is not.
    const BackupCopy& copy = copies[i];
    stored = stored && copy.state == CopyState::Made && IdentityOf(copy.file.path) == copy.file.identity &&
             ArchiveAddFile(archive.get(), figures.rows[i].name, copy.file.path) == ArchiveResult::Ok;
  }
  FinishRunLog(log, RunLogText(figures, FormatLogDate(start_time), FormatLogTime(start_time)));
  stored &= ArchiveAddFile(archive.get(), u"Readme.txt", log_file->path) == ArchiveResult::Ok;
  // An archive missing an entry does not replace what the path holds.
  if (!stored) return result;
  result.stored = ArchiveClose(archive.release()) == ArchiveResult::Ok && ArchiveOnDisk(archive_path);
  return result;
}

Text BackupKeptMessage(TextView work_folder) {
  return u"备份文件没有保存成功, 原始文件保存在:\n" + Text(work_folder);
}

Text CopyFailedMessage(const std::vector<Text>& paths) {
  Text text = u"以下文件无法备份, 保持原样:";
  for (const Text& path : paths) text += u"\n" + path;
  return text;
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

void RemoveWorkFolder(TextView work_folder, const std::vector<BackupCopy>& copies) {
  for (const BackupCopy& copy : copies)
    if (copy.state == CopyState::Made) RemoveMadeFile(copy.file);
  // Fails, leaving it all, when anything the run did not make is in there: the user's archive,
  // a copy that something else replaced.
  RemoveDirectory(work_folder);
}
