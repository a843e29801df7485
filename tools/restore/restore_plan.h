// Which copy in the archive belongs to which device path, and what to do with each: the pairing
// of entries with the log's numbered paths and the decision for one file. No file access here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/restore/device_target.h"

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// One file of the run: a copy in the archive and the path the log names for it. Either side may
// be missing when the archive and its log disagree.
struct RestoreItem {
  std::size_t entry = kNoEntry;  // index of the copy among the archive's entries
  Text name;                     // the copy's entry name, or the path's file name when no copy
  Text path;                     // empty when the log names no path for the copy
  // For a row whose file name a later row shares: that row's path. The run kept one copy per
  // file name, the later row's, so this row's entry holds the later file's original.
  Text later_namesake;
};

// Pairs the copies (entry names, in archive order) with the log's paths (in row order). The
// archive holds one copy per changed row in row order, named by the row's file name, so each copy
// takes the next path whose file name is its name; a path passed over had no copy stored (its
// copy failed), and a copy that finds no path has none in the log. File names compare without
// regard to letter case, as the phone's work folder did. When that leaves copies without a path
// because another tool wrote the archive again in another order, the copies of each name take
// that name's paths in row order instead. Costs about n log n in the number of copies and paths,
// whatever their names.
std::vector<RestoreItem> PairCopies(const std::vector<Text>& entry_names, const std::vector<Text>& log_paths);

// The file name of a device path: what follows its last backslash.
TextView FileNameOf(TextView device_path);

// A name or path with every letter in one case, for looking it up as the phone compares names.
Text Folded(TextView name);

enum class Action {
  Restore,     // write the original over the file, or recreate it
  Skip,        // the file is the original already
  Refuse,      // cannot or must not be restored
  LeaveAlone,  // not asked for
};

struct Decision {
  Action action = Action::Refuse;
  std::string reason;  // why, for Refuse and LeaveAlone
};

struct DecisionInputs {
  bool requested = true;         // asked for (everything is, unless --only names some)
  bool named = false;            // named by --only
  bool archive_damaged = false;  // anything wrong with the archive, its log or another copy
  bool force = false;            // --force: replace a file that is neither original nor packed
  std::string damage;            // what is wrong with this copy, empty when it reads back intact
  std::string path_refusal;      // PathRefusal of the path, empty when it may be written
  TargetState state = TargetState::Missing;  // of the file on the device (when examined)
};

// The decision for one item. The state is only looked at once the copy and the path are sound.
Decision Decide(const RestoreItem& item, const DecisionInputs& in);
