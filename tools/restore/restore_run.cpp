// The course of one restore: archive, log, pairing, listing, restoring, summary.
#include "tools/restore/restore_run.h"

#include <algorithm>

#include "tools/restore/device_target.h"
#include "tools/restore/entry_stream.h"
#include "tools/restore/restore_file.h"
#include "tools/restore/restore_plan.h"
#include "tools/restore/run_log_paths.h"
#include "tools/restore/zip_directory.h"

namespace {

// Far more than a log of 65534 rows of 259-character paths takes.
constexpr std::uint32_t kLargestLog = 64 << 20;

// The run log, when the archive's last entry is one.
RunLogPaths ReadLog(const ArchiveFile& archive, const std::vector<ZipEntry>& entries) {
  RunLogPaths failed;
  if (!EqualNoCase(entries.back().name, u"Readme.txt")) {
    failed.problem = "the archive holds no Readme.txt";
    return failed;
  }
  const ZipEntry& entry = entries.back();
  if (entry.size > kLargestLog) {
    failed.problem = "Readme.txt is too large for a run log";
    return failed;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(entry.size);
  const EntryReadResult read = ReadEntry(archive, entry, [&](const std::uint8_t* chunk, std::size_t count) {
    bytes.insert(bytes.end(), chunk, chunk + count);
    return true;
  });
  if (read.outcome != EntryRead::Ok) {
    failed.problem = "Readme.txt is damaged: " + read.problem;
    return failed;
  }
  RunLogPaths log = ReadRunLogPaths(bytes);
  if (!log.problem.empty()) log.problem = "Readme.txt is no run log: " + log.problem;
  return log;
}

// Whether an --only name picks this item: a device path by its whole path, else a file name.
bool Names(TextView name, const RestoreItem& item) {
  if (name.starts_with(u'\\')) return EqualNoCase(name, item.path);
  return EqualNoCase(name, item.name);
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
  DecisionInputs in;
  bool examined = false;
  Decision decision;
};

std::string Who(const Line& line) {
  if (!line.item.path.empty()) return ToUtf8(line.item.path);
  return "copy " + std::to_string(line.item.entry + 1) + " \"" + ToUtf8(line.item.name) + "\"";
}

// Looks at the device for a line whose copy and path are sound, and decides.
void Examine(Line& line, const ContentFacts& copy, File& hold) {
  line.examined = false;
  if (line.in.requested && line.item.entry != kNoEntry && !line.item.path.empty() && line.in.damage.empty()) {
    line.in.path_refusal = PathRefusal(line.item.path);
    if (line.in.path_refusal.empty()) {
      line.in.state = ExamineTarget(line.item.path, copy, hold);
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

// The copies in the archive (every entry before the log), each read through once: what it holds,
// or what is wrong with it.
struct Copies {
  std::vector<Text> names;
  std::vector<ContentFacts> facts;
  std::vector<std::string> damage;  // empty text for an intact copy
};

Copies ReadCopies(const ArchiveFile& archive, const std::vector<ZipEntry>& entries, std::size_t count) {
  Copies copies;
  copies.facts.resize(count);
  for (std::size_t e = 0; e < count; ++e) {
    copies.names.push_back(entries[e].name);
    const auto add = [&](const std::uint8_t* bytes, std::size_t n) {
      copies.facts[e].Add(bytes, n);
      return true;
    };
    copies.damage.push_back(ReadEntry(archive, entries[e], add).problem);
  }
  return copies;
}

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
  ArchiveFile archive;
  if (const auto problem = archive.Open(options.archive)) {
    err << "kivano-restore: cannot open " << options.archive << ": " << *problem << "\n";
    return kRestoreNoArchive;
  }
  const ZipDirectory directory = ReadZipDirectory(archive);
  if (!directory.problem.empty()) err << "kivano-restore: the archive is damaged: " << directory.problem << "\n";
  if (directory.entries.empty()) {
    err << "kivano-restore: " << options.archive << " holds nothing to restore\n";
    return kRestoreNoArchive;
  }
  const RunLogPaths log = ReadLog(archive, directory.entries);
  if (!log.problem.empty()) err << "kivano-restore: " << log.problem << ": no copy has a device path\n";
  const bool has_log = EqualNoCase(directory.entries.back().name, u"Readme.txt");
  const std::size_t copy_count = directory.entries.size() - (has_log ? 1 : 0);
  const Copies copies = ReadCopies(archive, directory.entries, copy_count);

  std::vector<Line> lines;
  for (RestoreItem& item : PairCopies(copies.names, log.paths)) lines.push_back({std::move(item), {}, false, {}});
  const auto has_damage = [](const std::string& d) { return !d.empty(); };
  const bool damaged = !directory.problem.empty() || !log.problem.empty() ||
                       std::any_of(copies.damage.begin(), copies.damage.end(), has_damage) ||
                       std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.item.path.empty(); });
  if (damaged && options.only.empty())
    err << "kivano-restore: as the archive is damaged, nothing is restored unless named with --only\n";

  int unknown = 0;
  for (const Text& name : options.only) {
    if (std::none_of(lines.begin(), lines.end(), [&](const Line& l) { return Names(name, l.item); })) {
      err << "kivano-restore: no file in the archive is named " << ToUtf8(name) << "\n";
      ++unknown;
    }
  }
  static const ContentFacts kNoCopy;
  const auto copy_of = [&](const Line& line) -> const ContentFacts& {
    return line.item.entry == kNoEntry ? kNoCopy : copies.facts[line.item.entry];
  };

  out << options.archive << ": " << copy_count << (copy_count == 1 ? " copy" : " copies");
  if (!log.method.empty()) out << " from a run of " << ToUtf8(log.method);
  out << "\n";
  for (Line& line : lines) {
    line.in.named = std::any_of(options.only.begin(), options.only.end(),
                                [&](const Text& name) { return Names(name, line.item); });
    line.in.requested = options.only.empty() || line.in.named;
    line.in.archive_damaged = damaged;
    line.in.force = options.force;
    if (line.item.entry != kNoEntry) line.in.damage = copies.damage[line.item.entry];
    File hold;  // released at once: the listing changes nothing
    Examine(line, copy_of(line), hold);
    Print(out, line);
  }

  Tally tally;
  for (Line& line : lines) {
    if (!options.dry_run && line.decision.action == Action::Restore) {
      // Looked at again, and held while it is replaced: it may have changed since the listing.
      File hold;
      Examine(line, copy_of(line), hold);
      if (line.decision.action == Action::Restore) {
        const std::string problem = RestoreFile(archive, directory.entries[line.item.entry], line.item.path);
        out << Who(line) << ": " << (problem.empty() ? "restored" : "not restored: " + problem) << "\n";
        ++(problem.empty() ? tally.restored : tally.failed);
        continue;
      }
      out << "now ";
      Print(out, line);
    }
    tally.Count(line.decision.action);
  }
  tally.Print(out, options.dry_run);
  return tally.refused + tally.failed + unknown > 0 ? kRestoreIncomplete : kRestoreDone;
}
