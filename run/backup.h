// The backup step of a packing run: the work folder and its clean-up, the save dialog for the
// archive path, the untouched copies and the archive pass that stores them with the run log.
// The log's texts are in run_log.h; the ZIP format is the archive writer's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "run/run_log.h"
#include "run/work_files.h"

// Where the save dialog opens (the folder of the last accepted path, "\" at start) and the
// number in the next default archive name (1 at start); both live as long as the program.
extern Text g_strBackupFolder;
extern int g_nBackupCount;

// The program folder followed by "\Temp".
Text WorkFolderPath();
// The work folder, a backslash and the file name alone.
Text BackupCopyPath(TextView work_folder, TextView name);

// "UPX_" day, month, four-digit year, "_" and the counter, without leading zeros or separators.
Text DefaultArchiveName(std::int64_t now, int count);
// Asks for the archive path in the chooser kit's save mode; "" when the user cancelled or gave
// no file name. An accepted dialog remembers its folder; a path with a name raises the counter.
Text AskBackupPath();

// Where this run keeps its copies: the folder `base` (the program folder followed by "\Temp")
// when it is missing or empty, else the first of base followed by 1, 2, ... that is; created when
// missing, and synced with its parent. What a killed run left under temporary names is removed
// first. A name taken by a folder that holds anything else, by a file or by a link is passed
// over: it may hold the copies an earlier run kept for the user. "" when no folder could be had.
Text PrepareWorkFolder(TextView base);

enum class CopyState {
  None,    // nothing to copy: the file was missing or in use
  Made,    // its own untouched copy is in the work folder, on the disk
  Failed,  // the copy could not be made, or a later row of the same name took its place
};
struct BackupCopy {
  CopyState state = CopyState::None;
  MadeFile file;  // the copy, when Made
};
// Copies every row's file that exists and can be measured into the work folder, one entry per
// row. A copy reaches its name only whole and on the disk, and a failed one leaves nothing
// behind, so every file there under a row's name is an untouched original.
std::vector<BackupCopy> CopyToWorkFolder(const std::vector<RunRow>& rows, TextView work_folder);

// After packing, whether a packed row's copy is the only sure record of its original: its state
// is unknown (no size after, because the file was still held past the limit, could not be read or
// is gone), or its size is as before while its bytes differ from the copy.
bool CopyStillNeeded(const RunRow& row, bool size_shown, TextView copy_path);

struct ArchivePassResult {
  bool stored = false;  // every changed row's copy and the log went in, and the archive is on the disk
};
// Writes the run log into the work folder and stores the changed rows' copies (one per row of
// `figures`) and the log (as "Readme.txt") in a new archive; only a stored archive lets the
// copies go. The archive takes its path only when every entry went in and it was closed on
// purpose: a failure, or a file error that leaves the pass, leaves the path as it was. The log
// has a temporary name and is deleted again while it is still the log. An archive path that
// leads to the log or to a copy, or that has a temporary file's name, is refused: neither is
// ever overwritten, and the next run would delete an archive it took for a leftover.
ArchivePassResult RunArchivePass(TextView archive_path, TextView work_folder, const RunFigures& figures,
                                 const std::vector<BackupCopy>& copies, std::int64_t start_time);
// The message shown when the copies stay in the work folder.
Text BackupKeptMessage(TextView work_folder);
// The message naming the files left as they were because their copy could not be made.
Text CopyFailedMessage(const std::vector<Text>& paths);

// Deletes every file under a folder (its text ends with a backslash) and the folders two or more
// levels down; with remove_subfolders the folders directly inside go too. Refuses "\" and
// "\Windows\", and never walks through a symbolic link. True when the folder had any entry.
bool ClearFolder(TextView folder, bool remove_subfolders);
// Deletes the copies the run made, each only while its name still leads to that copy, then the
// work folder if that left it empty. Whatever else is in there (the archive, should the user
// have saved it there, or a file that took a copy's name) stays, and so does the folder.
void RemoveWorkFolder(TextView work_folder, const std::vector<BackupCopy>& copies);
