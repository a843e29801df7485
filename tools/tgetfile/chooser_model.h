// What the chooser dialog shows and decides, without any window: the current folder of the
// device, its entries under the chosen filter, moving between folders, and what confirming a
// name leads to. The Qt dialog (chooser_dialog.h) only displays this and asks the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/tgetfile/filter_list.h"

struct ChooserSetup {
  int mode = 0;      // kChooserOpen or kChooserSave
  Text initial_dir;  // device path; the root when empty, missing or unreachable
  Text file;         // default name; a folder part in it is tried before initial_dir
  std::vector<FileFilter> filters;
  std::size_t filter = 0;  // index into filters
  std::uint32_t flags = 0;
  Text default_ext;  // added in save mode to a name without one
};

enum class EntryKind { Parent, Folder, File };

struct ChooserEntry {
  EntryKind kind;
  Text name;  // ".." for the parent entry
};

enum class ChooserStep {
  Stay,          // nothing to do (an empty name)
  Entered,       // the model moved to another folder
  Chosen,        // path is the answer
  AskOverwrite,  // path exists; the user must agree to replace it
  Refused,       // refusal says why; the dialog stays
};

enum class ChooserRefusal {
  None,
  InvalidName,    // a character the phone cannot hold, or ".." above the root
  PathTooLong,    // kMaxPath characters or more
  FolderMissing,  // the folder does not exist and the request wants it to
  Unreachable,    // leads outside the device, or vanished
};

struct ChooserOutcome {
  ChooserStep step = ChooserStep::Stay;
  Text path;  // Entered: the new folder; Chosen, AskOverwrite: the full device path
  ChooserRefusal refusal = ChooserRefusal::None;
};

class ChooserModel {
 public:
  explicit ChooserModel(ChooserSetup setup);

  int Mode() const { return setup_.mode; }
  bool IsSave() const;
  // The current folder as a device path ending with a backslash ("\" at the root).
  const Text& Folder() const { return folder_; }
  // The parent entry first (except at the root), then folders, then the files that pass the
  // filter, each group in name order ignoring case. Names the phone cannot hold, hidden
  // entries and links leading outside the device are left out.
  const std::vector<ChooserEntry>& Entries() const { return entries_; }
  const std::vector<FileFilter>& Filters() const { return setup_.filters; }
  std::size_t FilterIndex() const { return filter_; }
  // The name the name field starts with (the default name without its folder part).
  const Text& InitialName() const { return initial_name_; }

  void SelectFilter(std::size_t index);
  // Lists the current folder again; falls back to the root when it is gone or now leads
  // outside the device.
  void Refresh();
  // Parent or folder: moves there. File: the same as confirming its name.
  ChooserOutcome Activate(std::size_t entry);
  // The user confirmed a name: a plain name, a path relative to the current folder, or a full
  // device path. A name of an existing folder moves there instead of choosing it.
  ChooserOutcome Confirm(TextView typed);

 private:
  bool Enter(const Text& folder);

  ChooserSetup setup_;
  std::size_t filter_ = 0;
  Text folder_ = u"\\";
  Text initial_name_;
  std::vector<ChooserEntry> entries_;
};
