// Replacing a file of the device with a complete new one, the one way the project writes a
// user's file in place: the new file is written where nobody sees it and takes the path only on
// an explicit Commit. Every other way out (an error, an exception, leaving the scope) discards
// it, and the path keeps what it held.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/host_fd.h"
#include "platform/host_path.h"
#include "platform/text.h"

// Why a step of a replacement did not succeed.
enum class ReplaceError {
  None,
  NotFound,      // not a device path, the device root itself, or a folder on the way is missing
  NotAFile,      // the path holds something other than a regular file inside the root
  InUse,         // someone else has the file open: the phone's sharing error
  AccessDenied,  // the file may not be written
  Changed,       // Commit: the path no longer holds what Begin found there, or its bytes changed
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

// What the new file takes over from the file it replaces; nothing when there is none.
enum ReplaceKeep : unsigned {
  kKeepNothing = 0,
  kKeepMode = 1,        // the permission bits (else 0666 less the umask, as any new file)
  kKeepOwner = 2,       // owner and group, where this process may give them
  kKeepAttributes = 4,  // the access list and the user's own extended attributes
  kKeepTimes = 8,       // the access and modification times
};
constexpr unsigned kKeepEverything = kKeepMode | kKeepOwner | kKeepAttributes | kKeepTimes;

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
  // held open sharing nothing until the end (InUse when someone else has it open).
  ReplaceResult Begin(TextView device_path, unsigned keep = kKeepMode | kKeepOwner);
  // Starts the new file for the regular file `held`, which the caller has open and keeps open
  // until Commit or Discard: its real place is found from the handle, links resolved.
  ReplaceResult Begin(const File& held, unsigned keep);

  // Commit replaces nothing (Changed) unless the file still has this change stamp just before
  // the rename: taken before its bytes were read, it keeps another program's writes from being
  // lost. Call after Begin.
  void RequireUnchangedSince(const FileChangeStamp& stamp) { unchanged_since_ = stamp; }

  // The new file, open for reading and writing. Valid between Begin and Commit or Discard.
  File& file() { return file_; }

  // Pushes the new file to the disk, gives it the path (only when the path still holds what
  // Begin found there, or still nothing, and its stamp is as required: else Changed), and syncs
  // the folder so the name survives a power cut. When anything failed the path holds what it
  // held before, except after a failed sync of the folder, the last step (NotSynced).
  ReplaceResult Commit();

  // Forgets the new file; the path keeps what it held. Safe at any time, also after Commit.
  void Discard();

  // Where the new file goes: the real path, links resolved. Valid after Begin.
  const Text& target_path() const { return target_path_; }
  // Whether Begin found a file to replace; without one, Commit gives the new file a free name.
  bool replaces_a_file() const { return target_ != nullptr; }

 private:
  ReplaceResult Start(std::optional<HostPath> path, const File* held, unsigned keep);
  int CreateNew();
  int NameBound();
  bool NameIsOurs(const std::string& name) const;

  Text target_path_;
  HostFd folder_;            // the folder of the target, O_PATH
  std::string target_name_;  // the target's host name there
  File own_target_;          // the file at the path, when Begin opened it
  const File* target_ = nullptr;  // the file replaced: own_target_ or the caller's
  struct stat target_facts_ {};
  std::optional<FileChangeStamp> unchanged_since_;
  unsigned keep_ = 0;
  File file_;                // the new file
  std::string hidden_name_;  // the new file's name, once it has one
  bool active_ = false;
};

// Copies the regular file `from` to `to` through a replacement: `to` gets the whole copy or keeps
// what it held, and the copy is of one version of `from`. A source another program writes while
// it is read (its change stamp moves) is read again, a few times, then the copy fails (Changed).
// The copy has the source's access and modification times, as the phone's copy keeps the
// last-write time. With fail_if_exists, a file at `to` is not replaced (Changed). `made`, when
// given, receives the identity of the copy.
ReplaceResult CopyThroughReplacement(TextView from, TextView to, bool fail_if_exists,
                                     FileIdentity* made = nullptr);

// Removes, from a folder, what killed replacements left there: files under a replacement's
// hidden name whose name is bound to their own inode, owned by this user, with one link, that no
// running replacement holds locked. Begin does this in the target's folder; a caller that wants a
// folder clean before it looks at it may call it too.
void RemoveReplacementLeftovers(TextView device_folder);
// Whether a host name has the form of a replacement's hidden name.
bool IsReplacementName(const std::string& host_name);

// Tests only: behave as on a file system without nameless files (false), or as the host allows.
void SetNamelessFilesForTesting(bool allowed);
