// One run of kivano-restore over a device whose root is already set: reading the archive and its
// log, listing every file with its state and what is done with it, restoring, and the summary.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/text.h"

struct RestoreOptions {
  std::string archive;    // host path of the backup archive
  bool dry_run = false;   // list only
  bool force = false;     // also replace files that are neither the original nor its packed form
  std::vector<Text> only; // restore only these: entry (file) names, or device paths starting with "\"
};

// Exit codes.
constexpr int kRestoreDone = 0;        // every file asked for is the original now
constexpr int kRestoreIncomplete = 1;  // some file asked for was refused or failed
constexpr int kRestoreNoArchive = 2;   // wrong command line, or no archive could be read at all

// The listing, the outcome of each restore and the summary line go to `out`; what is wrong with
// the archive as a whole goes to `err`. Gives one of the exit codes above.
int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err);
