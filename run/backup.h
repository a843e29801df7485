// The backup step of a packing run: the work folder and its clean-up, the save dialog for the
// archive path, the untouched copies and the archive pass that stores them with the run log.
// The log's texts are in run_log.h; the ZIP format is the archive writer's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "run/run_log.h"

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

// Empties a work folder left from an earlier run, or creates it.
void PrepareWorkFolder(TextView work_folder);
// Copies every row's file that exists and can be measured into the work folder. Gives, per row,
// whether its own untouched copy is there: not when the copy failed or a later row of the same
// name took its place.
std::vector<bool> CopyToWorkFolder(const std::vector<RunRow>& rows, TextView work_folder);

// Writes the run log into the work folder and stores the changed rows' copies and the log (as
// "Readme.txt") in a new archive. True only when every one of them went in, the archive was
// closed and is on the disk: only then may the copies go.
bool RunArchivePass(TextView archive_path, TextView work_folder, const RunFigures& figures,
                    std::int64_t start_time);
// The message shown when the copies stay in the work folder.
Text BackupKeptMessage(TextView work_folder);

// Deletes every file under a folder (its text ends with a backslash) and the folders two or more
// levels down; with remove_subfolders the folders directly inside go too. Refuses "\" and
// "\Windows\", and never walks through a symbolic link. True when the folder had any entry.
bool ClearFolder(TextView folder, bool remove_subfolders);
// Empties the work folder and removes it.
void RemoveWorkFolder(TextView work_folder);
