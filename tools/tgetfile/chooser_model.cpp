// The chooser's folder browsing and decisions over the device's file services.
#include "tools/tgetfile/chooser_model.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/file_chooser_request.h"
#include "platform/device.h"
#include "platform/fs.h"

namespace {

using Parts = std::vector<Text>;

Parts SplitFolder(TextView folder) {
  Parts parts;
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t end = folder.find(u'\\', start);
    if (end == TextView::npos) end = folder.size();
    if (end > start) parts.emplace_back(folder.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "\A\B" (or "\" for no parts).
Text JoinPath(const Parts& parts) {
  if (parts.empty()) return u"\\";
  Text path;
  for (const Text& part : parts) {
    path += u'\\';
    path += part;
  }
  return path;
}

Text JoinFolder(const Parts& parts) {
  return parts.empty() ? Text(u"\\") : JoinPath(parts) + u"\\";
}

struct Resolved {
  Parts parts;
  bool folder_only = false;  // ended with a backslash, "." or ".."
};

// The typed text taken from the base folder, or nothing when a component is not a name the
// phone can hold or ".." climbs above the root.
std::optional<Resolved> Resolve(TextView base, TextView typed) {
  Resolved resolved;
  if (typed.empty() || typed.front() != u'\\') resolved.parts = SplitFolder(base);
  std::size_t start = 0;
  while (start <= typed.size()) {
    std::size_t end = std::min(typed.find(u'\\', start), typed.size());
    TextView part = typed.substr(start, end - start);
    resolved.folder_only = part.empty() || part == u"." || part == u"..";
    if (part == u"..") {
      if (resolved.parts.empty()) return std::nullopt;
      resolved.parts.pop_back();
    } else if (!part.empty() && part != u".") {
      if (!IsDeviceName(part)) return std::nullopt;
      resolved.parts.emplace_back(part);
    }
    start = end + 1;
  }
  return resolved;
}

bool HasExtension(TextView name) {
  std::size_t dot = name.rfind(u'.');
  return dot != TextView::npos && dot > 0;
}

// The device's file services follow links inside the root only, so a link that leads out of it
// (or nowhere) has no attributes at all, and a FIFO or device node is no file.
bool IsFolder(TextView path) {
  const std::uint32_t attributes = GetFileAttributes(path);
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory) != 0;
}

bool IsReachableFolder(const Text& folder) {
  return IsFolder(folder.size() > 1 ? TextView(folder).substr(0, folder.size() - 1) : folder);
}

// The folder's first part that is no folder is a link: one that leads out of the device or
// nowhere, since a link to a folder inside it is a folder.
bool LeadsNowhere(const Parts& folder) {
  Parts prefix;
  for (const Text& part : folder) {
    prefix.push_back(part);
    const Text path = JoinPath(prefix);
    if (!IsFolder(path)) return IsSymbolicLink(path);
  }
  return false;
}

// An entry is there, be it a file, a folder or a link that leads nowhere.
bool EntryExists(TextView path) { return !FindFiles(path).empty(); }

bool NameLess(const ChooserEntry& a, const ChooserEntry& b) {
  auto fold_less = [](char16_t x, char16_t y) { return FoldCase(x) < FoldCase(y); };
  if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                   fold_less)) {
    return true;
  }
  if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(),
                                   fold_less)) {
    return false;
  }
  return a.name < b.name;
}

ChooserOutcome Refuse(ChooserRefusal why) { return {ChooserStep::Refused, {}, why}; }

}  // namespace

ChooserModel::ChooserModel(ChooserSetup setup) : setup_(std::move(setup)) {
  filter_ = setup_.filter < setup_.filters.size() ? setup_.filter : 0;
  std::size_t cut = setup_.file.rfind(u'\\');
  initial_name_ = cut == Text::npos ? setup_.file : setup_.file.substr(cut + 1);
  bool placed = false;
  if (cut != Text::npos) {
    std::optional<Resolved> from_file = Resolve(u"\\", TextView(setup_.file).substr(0, cut + 1));
    placed = from_file && Enter(JoinFolder(from_file->parts));
  }
  if (!placed) {
    std::optional<Resolved> initial = Resolve(u"\\", setup_.initial_dir);
    placed = initial && Enter(JoinFolder(initial->parts));
  }
  if (!placed && !Enter(u"\\")) Refresh();
}

bool ChooserModel::IsSave() const { return setup_.mode == kChooserSave; }

void ChooserModel::SelectFilter(std::size_t index) {
  if (index >= setup_.filters.size()) return;
  filter_ = index;
  Refresh();
}

bool ChooserModel::Enter(const Text& folder) {
  if (!IsReachableFolder(folder)) return false;
  folder_ = folder;
  Refresh();
  return true;
}

void ChooserModel::Refresh() {
  if (!IsReachableFolder(folder_)) folder_.assign(1, u'\\');
  std::vector<ChooserEntry> folders, files;
  for (const FindData& found : FindFiles(folder_ + u"*")) {
    if (!IsDeviceName(found.name) || (found.attributes & kAttrHidden) != 0) continue;
    // What the entry leads to: a link is shown as its target, and left out without one.
    const std::uint32_t attributes = GetFileAttributes(folder_ + found.name);
    if (attributes == kInvalidAttributes) continue;
    if ((attributes & kAttrDirectory) != 0) {
      folders.push_back({EntryKind::Folder, found.name});
    } else if (setup_.filters.empty() ||
               MatchesFilter(found.name, setup_.filters[filter_].pattern)) {
      files.push_back({EntryKind::File, found.name});
    }
  }
  std::sort(folders.begin(), folders.end(), NameLess);
  std::sort(files.begin(), files.end(), NameLess);
  entries_.clear();
  if (folder_ != u"\\") entries_.push_back({EntryKind::Parent, u".."});
  entries_.insert(entries_.end(), folders.begin(), folders.end());
  entries_.insert(entries_.end(), files.begin(), files.end());
}

ChooserOutcome ChooserModel::Activate(std::size_t entry) {
  if (entry >= entries_.size()) return {};
  const ChooserEntry chosen = entries_[entry];
  if (chosen.kind == EntryKind::File) return Confirm(chosen.name);
  ChooserOutcome outcome =
      Confirm(chosen.kind == EntryKind::Parent ? Text(u"..") : chosen.name + u"\\");
  if (outcome.step == ChooserStep::Refused) Refresh();  // it vanished or changed under us
  return outcome;
}

ChooserOutcome ChooserModel::Confirm(TextView typed) {
  if (typed.find_first_not_of(u' ') == TextView::npos) return {};
  std::optional<Resolved> resolved = Resolve(folder_, typed);
  if (!resolved) return Refuse(ChooserRefusal::InvalidName);
  Text path = JoinPath(resolved->parts);
  if (path.size() >= kMaxPath) return Refuse(ChooserRefusal::PathTooLong);
  if (resolved->folder_only || IsFolder(path)) {
    if (Enter(JoinFolder(resolved->parts))) return {ChooserStep::Entered, folder_};
    return Refuse(EntryExists(path) ? ChooserRefusal::Unreachable : ChooserRefusal::FolderMissing);
  }

  if (IsSave() && !setup_.default_ext.empty() && !HasExtension(resolved->parts.back())) {
    resolved->parts.back() += u'.';
    resolved->parts.back() += setup_.default_ext;
    path = JoinPath(resolved->parts);
    if (path.size() >= kMaxPath) return Refuse(ChooserRefusal::PathTooLong);
    if (!DevicePathParts(path)) return Refuse(ChooserRefusal::InvalidName);
    if (IsFolder(path)) {
      if (Enter(JoinFolder(resolved->parts))) return {ChooserStep::Entered, folder_};
      return Refuse(ChooserRefusal::Unreachable);
    }
  }

  Parts folder_parts(resolved->parts.begin(), resolved->parts.end() - 1);
  if ((setup_.flags & kChooserPathMustExist) != 0 && !IsFolder(JoinPath(folder_parts)))
    return Refuse(ChooserRefusal::FolderMissing);
  if (LeadsNowhere(folder_parts)) return Refuse(ChooserRefusal::Unreachable);
  // A link that leads out of the device or nowhere is no file to open or to replace.
  const bool exists = GetFileAttributes(path) != kInvalidAttributes;
  if (!exists && IsSymbolicLink(path)) return Refuse(ChooserRefusal::Unreachable);
  if (exists && IsSave() && (setup_.flags & kChooserOverwritePrompt) != 0) {
    return {ChooserStep::AskOverwrite, path};
  }
  return {ChooserStep::Chosen, path};
}
