// The course of one restore: archive, log, pairing, listing, restoring, summary.
#include "tools/restore/restore_run.h"

#include <algorithm>
#include <unordered_map>

#include "tools/restore/device_target.h"
#include "tools/restore/entry_stream.h"
#include "tools/restore/restore_file.h"
#include "tools/restore/restore_plan.h"
#include "tools/restore/run_log_paths.h"
#include "platform/shown_text.h"
#include "tools/restore/zip_directory.h"

namespace {

// Far more than a log of 65534 rows of 259-character paths takes.
constexpr std::uint64_t kLargestLog = 64 << 20;

// The run log: the last entry named Readme.txt, wherever another tool put it.
std::size_t FindLog(const std::vector<ZipEntry>& entries) {
  for (std::size_t e = entries.size(); e-- > 0;)
    if (EqualNoCase(entries[e].name, u"Readme.txt")) return e;
  return kNoEntry;
}

RunLogPaths ReadLog(const ArchiveFile& archive, const std::vector<ZipEntry>& entries, std::size_t log_entry) {
  RunLogPaths failed;
  if (log_entry == kNoEntry) {
    failed.problem = "the archive holds no Readme.txt";
    return failed;
  }
  const ZipEntry& entry = entries[log_entry];
  if (entry.size > kLargestLog) {
    failed.problem = "Readme.txt is too large for a run log";
    return failed;
  }
  RunLogReader reader;
  const EntryReadResult read = ReadEntry(archive, entry, [&](const std::uint8_t* chunk, std::size_t count) {
    reader.Add(std::span(chunk, count));
    return true;
  });
  if (read.outcome != EntryRead::Ok) {
    failed.problem = "Readme.txt is damaged: " + read.problem;
    return failed;
  }
  RunLogPaths log = reader.Finish();
  if (!log.problem.empty()) log.problem = "Readme.txt is no run log: " + log.problem;
  return log;
}

const char* ActionText(Action action, TargetState state) {
  switch (action) {
    case Action::Restore:
      return state == TargetState::Missing ? "recreate" : state == TargetState::Different ? "replace" : "restore";
    case Action::Skip: return "skip";
    case Action::Refuse: return "refuse";
    case Action::LeaveAlone: return "leave alone";
  }
  return "?";
}

struct Line {
  RestoreItem item;
  std::size_t entry = kNoEntry;  // the copy's index among the archive's entries
  DecisionInputs in;
  bool examined = false;
  Decision decision;
  ContentFacts copy;             // its size and CRC-32 from the directory, its head once peeked
  std::optional<FileChangeStamp> examined_as;  // the held file's, from before it was examined
};

std::string Who(const Line& line) {
  if (!line.item.path.empty()) return Shown(line.item.path);
  return "copy " + std::to_string(line.entry + 1) + " \"" + Shown(line.item.name) + "\"";
}

// Looks at the device for a line whose copy and path are sound, and decides.
void Examine(Line& line, const ArchiveFile& archive, const ZipEntry* entry, File& hold, FilesRead* read = nullptr) {
  line.examined = false;
  if (line.in.requested && entry && !line.item.path.empty() && line.in.damage.empty()) {
    line.in.path_refusal = PathRefusal(line.item.path);
    if (line.in.path_refusal.empty()) {
      // The copy's first bytes, which name what a packed copy unpacks to: read only when the
      // device's file is neither the copy nor its packed form, and never more than a few.
      const auto peek = [&](ContentFacts& copy) {
        if (const auto head = PeekEntryHead(archive, *entry, copy.head.size())) {
          std::copy(head->begin(), head->end(), copy.head.begin());
          copy.head_length = head->size();
        }
      };
      line.in.state = ExamineTarget(line.item.path, line.copy, peek, hold, read, &line.examined_as);
      line.examined = true;
    }
  }
  line.decision = Decide(line.item, line.in);
}

void Print(std::ostream& out, const Line& line) {
  out << Who(line) << ": " << (line.examined ? TargetStateText(line.in.state) : "not examined") << "; "
      << ActionText(line.decision.action, line.in.state);
  if (!line.decision.reason.empty()) out << ": " << line.decision.reason;
  out << "\n";
}

// The --only names, each found or not: device paths (starting with "\") by the whole path, other
// names by the copy's name, letter case ignored.
class OnlyNames {
 public:
  explicit OnlyNames(const std::vector<Text>& names) {
    for (const Text& name : names) found_.emplace(Folded(name), false);
  }
  bool Names(const RestoreItem& item) {
    bool named = Find(item.path);
    if (!item.name.starts_with(u'\\')) named = Find(item.name) || named;
    return named;
  }
  // The names no line answered to, in the order given.
  std::vector<Text> Unknown(const std::vector<Text>& names) const {
    std::vector<Text> unknown;
    for (const Text& name : names)
      if (!found_.at(Folded(name))) unknown.push_back(name);
    return unknown;
  }

 private:
  bool Find(const Text& key) {
    if (key.empty()) return false;
    const auto it = found_.find(Folded(key));
    if (it == found_.end()) return false;
    it->second = true;
    return true;
  }
  std::unordered_map<Text, bool> found_;
};

struct Tally {
  int restored = 0, skipped = 0, refused = 0, failed = 0;

  void Count(Action action) {
    if (action == Action::Restore) ++restored;
    if (action == Action::Skip) ++skipped;
    if (action == Action::Refuse) ++refused;
  }
  void Print(std::ostream& out, bool dry_run) const {
    if (dry_run)
      out << "dry run, nothing written: would restore " << restored << ", skip " << skipped << ", refuse " << refused;
    else
      out << "restored " << restored << ", skipped " << skipped << ", refused " << refused;
    if (failed > 0) out << ", failed " << failed;
    out << "\n";
  }
};

}  // namespace

int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err) {
  const std::string archive_name = ShownHost(options.archive);
  ArchiveFile archive;
  if (const auto problem = archive.Open(options.archive)) {
    err << "kivano-restore: cannot open " << archive_name << ": " << *problem << "\n";
    return kRestoreNoArchive;
  }
  const ZipDirectory directory = ReadZipDirectory(archive);
  if (directory.refused) {
    err << "kivano-restore: " << archive_name << " is refused: " << directory.problem << "\n";
    return kRestoreNoArchive;
  }
  if (!directory.problem.empty()) err << "kivano-restore: the archive is damaged: " << directory.problem << "\n";
  if (directory.entries.empty()) {
    err << "kivano-restore: " << archive_name << " holds nothing to restore\n";
    return kRestoreNoArchive;
  }
  const std::size_t log_entry = FindLog(directory.entries);
  RunLogPaths log = ReadLog(archive, directory.entries, log_entry);
  if (!log.problem.empty()) err << "kivano-restore: " << log.problem << ": no copy has a device path\n";

  // Every entry but the log is a copy; only their names are read before a copy is restored.
  std::vector<std::size_t> copy_entries;
  std::vector<Text> copy_names;
  copy_entries.reserve(directory.entries.size());
  copy_names.reserve(directory.entries.size());
  for (std::size_t e = 0; e < directory.entries.size(); ++e) {
    if (e == log_entry) continue;
    copy_entries.push_back(e);
    copy_names.push_back(directory.entries[e].name);
  }
  const std::size_t copy_count = copy_entries.size();

  std::vector<RestoreItem> items = PairCopies(copy_names, log.paths);
  // The items hold their own copies now: with 100,000 files these are megabytes.
  copy_names = {};
  log.paths = {};
  // The copy's index among the archive's entries.
  const auto entry_index = [&](const RestoreItem& item) {
    return item.entry == kNoEntry ? kNoEntry : copy_entries[item.entry];
  };
  const bool damaged = !directory.problem.empty() || !log.problem.empty() ||
                       std::any_of(items.begin(), items.end(), [&](const RestoreItem& item) {
                         const std::size_t e = entry_index(item);
                         return (e != kNoEntry && !directory.entries[e].problem.empty()) || item.path.empty();
                       });
  if (damaged && options.only.empty())
    err << "kivano-restore: as the archive is damaged, nothing is restored unless named with --only\n";

  OnlyNames only(options.only);
  std::vector<bool> named;
  named.reserve(items.size());
  for (const RestoreItem& item : items) named.push_back(only.Names(item));
  const std::vector<Text> unknown = only.Unknown(options.only);
  for (const Text& name : unknown) err << "kivano-restore: no file in the archive is named " << Shown(name) << "\n";
  const auto entry_of = [&](const Line& line) {
    return line.entry == kNoEntry ? nullptr : &directory.entries[line.entry];
  };

  out << archive_name << ": " << copy_count << (copy_count == 1 ? " copy" : " copies");
  if (!log.method.empty()) out << " from a run of " << Shown(log.method);
  out << "\n";
  // Each line is made, examined and listed in turn; only those to restore are kept for after the
  // listing, the rest counted at once: a log of millions of rows has millions of lines.
  Tally tally;
  std::vector<Line> to_restore;
  {
    FilesRead files_read;  // the listing changes nothing: a file it has read need not be read again
    for (std::size_t i = 0; i < items.size(); ++i) {
      Line line;
      line.entry = entry_index(items[i]);
      if (line.entry != kNoEntry) {
        const ZipEntry& entry = directory.entries[line.entry];
        line.in.damage = entry.problem;
        line.copy.size = entry.size;
        line.copy.crc = entry.crc;
      }
      line.item = std::move(items[i]);
      line.in.named = named[i];
      line.in.requested = options.only.empty() || line.in.named;
      line.in.archive_damaged = damaged;
      line.in.force = options.force;
      File hold;  // released at once: the listing changes nothing
      Examine(line, archive, entry_of(line), hold, &files_read);
      Print(out, line);
      if (!options.dry_run && line.decision.action == Action::Restore) to_restore.push_back(std::move(line));
      else tally.Count(line.decision.action);
    }
  }
  items = {};
  named = {};

  for (Line& line : to_restore) {
    // Looked at again, and held while it is replaced: it may have changed since the listing.
    File hold;
    Examine(line, archive, entry_of(line), hold);
    if (line.decision.action == Action::Restore) {
      const std::string problem =
          RestoreFile(archive, *entry_of(line), line.item.path, hold.IsOpen() ? &hold : nullptr, line.examined_as);
      out << Who(line) << ": " << (problem.empty() ? "restored" : "not restored: " + problem) << "\n";
      ++(problem.empty() ? tally.restored : tally.failed);
      continue;
    }
    out << "now ";
    Print(out, line);
    tally.Count(line.decision.action);
  }
  tally.Print(out, options.dry_run);
  // A listing piped into a reader that stopped (head, a closed pager) must not hide the outcome.
  if (!out.flush()) tally.Print(err, options.dry_run);
  return tally.refused + tally.failed > 0 || !unknown.empty() ? kRestoreIncomplete : kRestoreDone;
}
