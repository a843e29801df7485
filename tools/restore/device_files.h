// Every file operation of a restore on the device in one place: what lies at a target, and the
// new file that takes its place. Each works through a descriptor of the target's folder (reached
// inside the device root) and of the file this process made, never through a name another
// process could have changed in between.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "platform/text.h"

// What a device path names now, a last link taken as itself.
enum class EntryKind {
  Missing,   // nothing, and its folder exists
  NoFolder,  // nothing, nor its folder
  File,      // a regular file
  Folder,
  Other,     // a FIFO, socket, device node or link: nothing a restore may replace
};
EntryKind EntryKindAt(TextView device_path);

// The identity and permission bits of an open file.
struct OpenFileFacts {
  FileIdentity identity;
  mode_t mode = 0;
};
std::optional<OpenFileFacts> FactsOf(int descriptor);

// The permission bits a new file gets by default: 0666 less this process's umask.
mode_t DefaultFileMode();

// The prefix of the name a replacement file may carry for a moment in its target's folder; the
// rest of the name is random.
constexpr char kReplacementPrefix[] = "~kivano-restore-";

// A new file in the folder of a target, nameless where the file system allows it: nothing is left
// when this process dies before Commit. Where it is not allowed, it has a random name created
// exclusively, and that name is removed again only while it is still this file.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // discards the file unless it was committed

  // Empty when the file was made beside `target`, a device path PathRefusal accepted.
  std::string Create(TextView target);
  int Descriptor() const { return fd_; }

  // Puts the file in the target's place, then syncs the folder. `replaced` is the identity of the
  // file it must replace (the one the caller holds); without one, nothing may be there. Empty
  // when done; else why not, and the target is as it was, except when only the folder's sync
  // failed: then the new file is in place but a power cut may still undo that.
  std::string Commit(const std::optional<FileIdentity>& replaced);

  // Tests only: behave as on a file system without nameless files.
  static void SetNamelessForTesting(bool allowed);

 private:
  bool GiveName();
  bool NameIsStillOurs() const;
  void Discard();

  int folder_ = -1;     // O_PATH descriptor of the target's folder
  int fd_ = -1;         // the new file, read and write
  std::string target_;  // the target's name in the folder
  std::string name_;    // the file's own name in the folder, empty while it has none
  bool committed_ = false;
};
