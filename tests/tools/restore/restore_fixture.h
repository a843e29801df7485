// Test helpers of kivano-restore: backup archives made the way a packing run makes them (the
// program's writer and its run log text), packed device files, and the built tool run as a
// process. No assertions here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/temp_device.h"

// One changed row of a packing run: where the file lives and the copy the archive keeps of it.
struct BackupRow {
  Text path;
  std::string copy;        // the entry's bytes: the file as it was before the run
  std::int32_t after = 0;  // the size the log reports after the run (any non-zero value)
};

// The packer stand-in's packed form of some bytes.
std::string Packed(const std::string& original);

// Writes a backup archive at `archive` (a device path) with one entry per row, named by the row's
// file name, then "Readme.txt" holding the run log of those rows when `log_rows` is set (the log
// may list other rows than the archive holds, to model a damaged archive).
void WriteBackup(const TempDevice& device, TextView archive, const std::vector<BackupRow>& rows,
                 std::optional<std::vector<BackupRow>> log_rows, bool decompression = false);

// The run log's bytes for a text: UTF-16 little-endian after the mark FF FE, as the run writes it.
std::string LogBytes(TextView text);

// Writes an archive with the program's writer holding these entries (name, bytes) in this order.
void WriteEntries(const TempDevice& device, TextView archive, const std::vector<std::pair<Text, std::string>>& entries);

// How another zip tool might write the same entries again: the bytes of every entry's data are
// kept, the records around them change.
struct ForeignForm {
  bool reverse_order = false;     // the entries in reverse order, so "Readme.txt" comes first
  bool data_descriptors = false;  // sizes and CRC after the data, zeros in the local headers
  bool zip64 = false;             // ZIP64 extra fields and end records, 32-bit fields marked
  std::string comment;            // archive comment, and "note" as every entry's comment
  std::string junk;               // bytes after the end record
};
std::string Rezip(const std::string& archive, const ForeignForm& form);

struct ToolRun {
  int exit_code = -1;  // -1 when it did not exit
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // standard output and error
};
// Runs the built kivano-restore with these arguments and, when set, extra environment (NAME=VALUE),
// after shell commands that set up its process (such as a file size limit).
ToolRun RunRestoreTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                       const std::string& shell_setup = "");
