// Replacing a file of the device with a complete new one: the new file is written where nobody
// sees it, and takes the path only on an explicit Commit. Every other way out (an error, an
// exception, leaving the scope) discards it, and the path keeps what it held.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/host_path.h"
#include "platform/text.h"

// Why a step of a replacement did not succeed.
enum class ReplaceError {
  None,
  NotFound,      // not a device path, the device root itself, or a folder on the way is missing
  NotAFile,      // the path holds something other than a regular file inside the root
  InUse,         // someone else has the file open: the phone's sharing error
  AccessDenied,  // the file may not be written
  Changed,       // Commit: the path no longer holds what Begin found there
  NotSynced,     // Commit: the new file took the path, but its name may not survive a power cut
  NotBegun,      // Commit without a Begin that succeeded
  HostFailure,   // a host call failed; host_error says why
};

// What Begin and Commit come to. True when the step succeeded, so that a caller asking no more
// than that reads as with a flag.
struct ReplaceResult {
  ReplaceError error = ReplaceError::None;
  int host_error = 0;  // HostFailure and NotSynced: the errno of the host call that failed
  explicit operator bool() const { return error == ReplaceError::None; }
};

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { Discard(); }

  // Starts the new file for `device_path`. What the path holds must be a regular file or
  // nothing: a folder, device node, FIFO, socket or a link that does not lead to a regular file
  // inside the root is refused (NotAFile), and never replaced. A link to a regular file has
  // that file replaced, beside it, as writing through the link would. The file at the path is
  // held open sharing nothing until the end (InUse when someone else has it open); the new
  // file gets its mode, and its owner and group where this process may set them.
  //
  // The new file has no name at all while it is written (O_TMPFILE), so a killed process leaves
  // nothing behind; where the file system cannot do that, it has a hidden name made of
  // `hidden_prefix` and random letters, created exclusively, and is removed on discard.
  ReplaceResult Begin(TextView device_path, const char* hidden_prefix);

  // The new file, open for reading and writing. Valid between Begin and Commit or Discard.
  File& file() { return file_; }

  // Pushes the new file to the disk, gives it the path (only when the path still holds what
  // Begin found there, or still nothing: else Changed), and syncs the folder so the name
  // survives a power cut. When anything failed the path holds what it held before, except after
  // a failed sync of the folder, the last step (NotSynced).
  ReplaceResult Commit();

  // Forgets the new file; the path keeps what it held. Safe at any time, also after Commit.
  void Discard();

  // Where the new file will go: the real path, links resolved. Valid after Begin.
  const Text& target_path() const { return target_path_; }

 private:
  // 0, or the errno of the host call that failed.
  int CreateUnnamed();
  int CreateHidden();
  bool NameIsOurs(const std::string& name) const;

  Text target_path_;
  HostFd folder_;            // the folder of the target, O_PATH
  std::string target_name_;  // the target's host name there
  File target_;              // the file at the path, when there was one
  bool had_target_ = false;
  dev_t target_dev_ = 0;
  ino_t target_ino_ = 0;
  File file_;                // the new file
  std::string hidden_name_;  // the new file's name, once it has one
  const char* prefix_ = "";
  bool active_ = false;
};
