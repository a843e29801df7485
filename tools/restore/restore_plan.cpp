// Pairing copies with paths and deciding what to do with each file.
#include "tools/restore/restore_plan.h"

TextView FileNameOf(TextView device_path) {
  const std::size_t cut = device_path.rfind(u'\\');
  return cut == TextView::npos ? device_path : device_path.substr(cut + 1);
}

std::vector<RestoreItem> PairCopies(const std::vector<Text>& entry_names, const std::vector<Text>& log_paths) {
  std::vector<RestoreItem> items;
  std::size_t next_path = 0;
  for (std::size_t e = 0; e < entry_names.size(); ++e) {
    std::size_t match = next_path;
    while (match < log_paths.size() && !EqualNoCase(FileNameOf(log_paths[match]), entry_names[e])) ++match;
    if (match == log_paths.size()) {
      items.push_back({e, entry_names[e], {}, {}});
      continue;
    }
    for (; next_path < match; ++next_path)
      items.push_back({kNoEntry, Text(FileNameOf(log_paths[next_path])), log_paths[next_path], {}});
    items.push_back({e, entry_names[e], log_paths[match], {}});
    ++next_path;
  }
  for (; next_path < log_paths.size(); ++next_path)
    items.push_back({kNoEntry, Text(FileNameOf(log_paths[next_path])), log_paths[next_path], {}});

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].path.empty()) continue;
    for (std::size_t j = i + 1; j < items.size(); ++j)
      if (!items[j].path.empty() && EqualNoCase(FileNameOf(items[j].path), FileNameOf(items[i].path)))
        items[i].later_namesake = items[j].path;
  }
  return items;
}

Decision Decide(const RestoreItem& item, const DecisionInputs& in) {
  const auto refuse = [](std::string reason) { return Decision{Action::Refuse, std::move(reason)}; };
  if (!in.requested) return {Action::LeaveAlone, "not named by --only"};
  if (item.entry == kNoEntry) return refuse("the archive holds no copy of it");
  if (item.path.empty()) return refuse("the log names no path for this copy");
  if (!in.damage.empty()) return refuse("the copy is damaged: " + in.damage);
  if (!in.path_refusal.empty()) return refuse("its path is refused: " + in.path_refusal);
  switch (in.state) {
    case TargetState::Original:
      return {Action::Skip, {}};
    case TargetState::NoFolder:
      return refuse("its folder does not exist (a removed storage card?); create it first");
    case TargetState::NotAFile:
      return refuse("something that is not a file is in its place");
    case TargetState::InUse:
      return refuse("another program has it open, or it cannot be read");
    default:
      break;
  }
  if (in.archive_damaged && !in.named)
    return refuse("the archive is damaged; name this copy with --only to restore it all the same");
  const bool copy_is_its_own = in.state == TargetState::Packed || in.state == TargetState::Unpacked;
  if (!item.later_namesake.empty() && !copy_is_its_own)
    return refuse("the archive's copy of this name is the original of " + ToUtf8(item.later_namesake));
  if (in.state == TargetState::Different && !in.force)
    return refuse("it is neither the original nor its packed form; --force replaces it");
  return {Action::Restore, {}};
}
