// Pairing copies with paths and deciding what to do with each file.
#include "tools/restore/restore_plan.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "platform/shown_text.h"

TextView FileNameOf(TextView device_path) {
  const std::size_t cut = device_path.rfind(u'\\');
  return cut == TextView::npos ? device_path : device_path.substr(cut + 1);
}

Text Folded(TextView name) {
  Text folded(name);
  for (char16_t& unit : folded) unit = FoldCase(unit);
  return folded;
}

namespace {

// The paths of each file name in row order, and how far each list has been taken: a copy's
// search for its path then costs a look-up, not a walk over every row left.
class PathsByName {
 public:
  explicit PathsByName(const std::vector<Text>& log_paths) {
    for (std::size_t p = 0; p < log_paths.size(); ++p) by_name_[Folded(FileNameOf(log_paths[p]))].paths.push_back(p);
  }
  // The first path of this name at or after `from` not yet taken, taken now; or kNoEntry.
  std::size_t Take(TextView name, std::size_t from) {
    const auto found = by_name_.find(Folded(name));
    if (found == by_name_.end()) return kNoEntry;
    Rows& rows = found->second;
    while (rows.next < rows.paths.size() && rows.paths[rows.next] < from) ++rows.next;
    return rows.next < rows.paths.size() ? rows.paths[rows.next++] : kNoEntry;
  }

 private:
  struct Rows {
    std::vector<std::size_t> paths;
    std::size_t next = 0;
  };
  std::unordered_map<Text, Rows> by_name_;
};

RestoreItem PathOnly(const std::vector<Text>& log_paths, std::size_t p) {
  return {kNoEntry, Text(FileNameOf(log_paths[p])), log_paths[p], {}};
}

// The path each copy takes when the archive's order is the rows' order: the next path of its
// name after the path the copy before it took; kNoEntry for a copy that finds none.
std::vector<std::size_t> MatchInOrder(const std::vector<Text>& entry_names, const std::vector<Text>& log_paths) {
  PathsByName paths(log_paths);
  std::vector<std::size_t> match(entry_names.size(), kNoEntry);
  std::size_t next_path = 0;
  for (std::size_t e = 0; e < entry_names.size(); ++e) {
    match[e] = paths.Take(entry_names[e], next_path);
    if (match[e] != kNoEntry) next_path = match[e] + 1;
  }
  return match;
}

// The list for those matches, in row order, a path passed over taking a row of its own. Each copy
// and each path is one item, a pair one for both: the list is made at its full size at once, as it
// may hold millions of rows.
std::vector<RestoreItem> PairInOrder(const std::vector<Text>& entry_names, const std::vector<Text>& log_paths,
                                     const std::vector<std::size_t>& match, std::size_t paired) {
  std::vector<RestoreItem> items;
  items.reserve(entry_names.size() + log_paths.size() - paired);
  std::size_t next_path = 0;
  const auto pass_over_to = [&](std::size_t end) {
    for (; next_path < end; ++next_path) items.push_back(PathOnly(log_paths, next_path));
  };
  for (std::size_t e = 0; e < entry_names.size(); ++e) {
    if (match[e] == kNoEntry) {
      items.push_back({e, entry_names[e], {}, {}});
      continue;
    }
    pass_over_to(match[e]);
    items.push_back({e, entry_names[e], log_paths[match[e]], {}});
    ++next_path;
  }
  pass_over_to(log_paths.size());
  return items;
}

// The archive was written again in another order (by name, say): the copies of each file name
// take that name's paths in row order, and the list follows the rows.
std::vector<RestoreItem> PairByName(const std::vector<Text>& entry_names, const std::vector<Text>& log_paths) {
  std::vector<std::size_t> copy_of_path(log_paths.size(), kNoEntry);
  std::vector<RestoreItem> unpaired;
  {
    PathsByName paths(log_paths);  // gone before the list is made
    for (std::size_t e = 0; e < entry_names.size(); ++e) {
      const std::size_t match = paths.Take(entry_names[e], 0);
      if (match == kNoEntry) unpaired.push_back({e, entry_names[e], {}, {}});
      else copy_of_path[match] = e;
    }
  }
  std::vector<RestoreItem> items;
  items.reserve(log_paths.size() + unpaired.size());
  for (std::size_t p = 0; p < log_paths.size(); ++p) {
    const std::size_t e = copy_of_path[p];
    items.push_back(e == kNoEntry ? PathOnly(log_paths, p) : RestoreItem{e, entry_names[e], log_paths[p], {}});
  }
  items.insert(items.end(), std::make_move_iterator(unpaired.begin()), std::make_move_iterator(unpaired.end()));
  return items;
}

// How many copies PairByName would leave without a path, without building its list.
std::size_t CopiesWithoutPathByName(const std::vector<Text>& entry_names, const std::vector<Text>& log_paths) {
  PathsByName paths(log_paths);
  return static_cast<std::size_t>(std::count_if(entry_names.begin(), entry_names.end(),
                                                [&](const Text& name) { return paths.Take(name, 0) == kNoEntry; }));
}

}  // namespace

std::vector<RestoreItem> PairCopies(const std::vector<Text>& entry_names, const std::vector<Text>& log_paths) {
  // Only the list taken is built: with millions of rows, one list is large enough.
  const std::vector<std::size_t> match = MatchInOrder(entry_names, log_paths);
  const auto paired = static_cast<std::size_t>(
      std::count_if(match.begin(), match.end(), [](std::size_t p) { return p != kNoEntry; }));
  const std::size_t unpaired = entry_names.size() - paired;
  std::vector<RestoreItem> items = unpaired > 0 && CopiesWithoutPathByName(entry_names, log_paths) < unpaired
                                       ? PairByName(entry_names, log_paths)
                                       : PairInOrder(entry_names, log_paths, match, paired);

  // Each row learns the last later row of its file name, walking back from the end.
  std::unordered_map<Text, std::size_t> last_of_name;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].path.empty()) continue;
    const auto [last, first_seen] = last_of_name.try_emplace(Folded(FileNameOf(items[i].path)), i);
    if (!first_seen) items[i].later_namesake = items[last->second].path;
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
    return refuse("the archive's copy of this name is the original of " + Shown(item.later_namesake));
  if (in.state == TargetState::Different && !in.force)
    return refuse("it is neither the original nor its packed form; --force replaces it");
  return {Action::Restore, {}};
}
