// Every state and refusal of kivano-restore in one table: a packing run's backup archive and its
// device, changed in one way per case, then a restore; each case names what it must say, its
// exit code, and which device files must hold their original afterwards and which must be as
// they were.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/device.h"
#include "platform/file.h"
#include "platform/host_ops.h"
#include "platform/replace.h"
#include "tests/run/run_device.h"
#include "tests/tools/restore/restore_fixture.h"
#include "tools/restore/restore_file.h"
#include "tools/restore/restore_plan.h"
#include "tools/restore/restore_run.h"
#include "tools/restore/run_log_paths.h"

namespace fs = std::filesystem;

namespace {

const Text kArchive = u"\\My Documents\\backup.zip";
const Text kA = u"\\Storage\\Samples\\a.exe";
const Text kB = u"\\Storage Card\\程序\\计算器.exe";

// What a case leaves in a row's file: the archive's copy, or what the case put there.
enum Outcome { Copy, AsArranged };

mode_t ModeOf(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t DefaultMode() {
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// A copy the archive writer marks executable: an MS-DOS header whose new header is "PE".
std::string ExecutableBytes() {
  std::string bytes = "MZ";
  bytes.resize(60, '\0');
  bytes += std::string("\x40\0\0\0PE\0\0", 8);
  return bytes + PackableBytes(3000, 4);
}

// Rewrites the archive with its first central record repeated, each repeat pointing at the first
// entry's data: a small archive that claims the same stream many times.
std::string RepeatFirstRecord(std::string archive, int repeats) {
  const auto get = [&](std::size_t at, int width) {
    std::size_t value = 0;
    for (int i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(archive[at + static_cast<std::size_t>(i)]);
    return value;
  };
  const auto put = [&](std::size_t at, std::size_t value, int width) {
    for (int i = 0; i < width; ++i) archive[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  const std::size_t end = archive.size() - 22, directory = get(end + 16, 4);
  const std::size_t record = 46 + get(directory + 28, 2) + get(directory + 30, 2) + get(directory + 32, 2);
  std::string first = archive.substr(directory, record), repeated;
  for (int i = 0; i < repeats; ++i) repeated += first;
  archive.insert(directory + record, repeated);
  const std::size_t moved = end + repeated.size();
  put(moved + 8, get(moved + 8, 2) + static_cast<std::size_t>(repeats), 2);
  put(moved + 10, get(moved + 10, 2) + static_cast<std::size_t>(repeats), 2);
  put(moved + 12, get(moved + 12, 4) + repeated.size(), 4);
  return archive;
}

ForeignForm Form(bool ForeignForm::*on) {
  ForeignForm form;
  form.*on = true;
  return form;
}

void MakeSocket(const std::string& host) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, host.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << host;
  close(fd);
}

struct Context {
  TempDevice& device;
  std::vector<BackupRow> rows;
  std::optional<std::vector<BackupRow>> log_rows;
  bool decompression = false;
  RestoreOptions options;
  File held;
  std::string outside;  // a host folder beside the device root

  void Put(TextView path, const std::string& bytes) const { device.Write(path, bytes); }
  void Remove(TextView path) const { fs::remove_all(device.Host(path)); }
  // Names another path for a row, in the archive and the log, with the row's packed file there.
  void Move(std::size_t row, TextView path, bool put = true) {
    rows[row].path = (*log_rows)[row].path = Text(path);
    if (put) Put(path, Packed(rows[row].copy));
  }
  std::string HostOf(std::size_t row) const { return device.Host(rows[row].path); }
};

// Contents of a host file; "not a regular file" for a FIFO, socket or folder, which must not be
// opened to be read.
std::optional<std::string> HostFile(const std::string& host) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(host, error);
  if (error || !fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) return "not a regular file";
  std::ifstream in(host, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string FlipEntryByte(std::string archive) {
  // The first entry's data begins after its 30-byte local header, its name and its extra field.
  const std::size_t name = static_cast<unsigned char>(archive[26]) | static_cast<unsigned char>(archive[27]) << 8;
  const std::size_t extra = static_cast<unsigned char>(archive[28]) | static_cast<unsigned char>(archive[29]) << 8;
  archive[30 + name + extra + 40] ^= 0x5A;
  return archive;
}

struct Case {
  const char* name;
  std::function<void(Context&)> arrange;            // before the archive is written
  std::function<std::string(std::string)> damage;   // of the archive's bytes, after
  int exit_code;
  std::vector<std::string> says;
  std::vector<Outcome> outcomes;                    // per row of the context
  std::function<void(Context&)> verify = {};        // what else must hold afterwards
};

TEST(RestoreCases, StatesAndRefusals) {
  const std::string a = PackableBytes(20000, 1), b = PackableBytes(30000, 2);
  const std::string other = PackableBytes(25000, 3);
  const Case cases[] = {
      {"packed files, one with a CJK name", {}, {}, 0,
       {"\\Storage\\Samples\\a.exe: packed form of the original; restore",
        "\\Storage Card\\程序\\计算器.exe: packed form of the original; restore",
        "restored 2, skipped 0, refused 0"},
       {Copy, Copy}},
      {"dry run", [](Context& c) { c.options.dry_run = true; }, {}, 0,
       {"dry run, nothing written: would restore 2, skip 0, refuse 0"}, {AsArranged, AsArranged}},
      {"already the original", [&](Context& c) { c.Put(kA, a); }, {}, 0,
       {"a.exe: already the original; skip", "restored 1, skipped 1, refused 0"}, {Copy, Copy}},
      {"modified file without --force", [&](Context& c) { c.Put(kA, other); }, {}, 1,
       {"a.exe: different; refuse: it is neither the original nor its packed form", "restored 1, skipped 0, refused 1"},
       {AsArranged, Copy}},
      {"modified file with --force", [&](Context& c) { c.Put(kA, other); c.options.force = true; }, {}, 0,
       {"a.exe: different; replace", "restored 2"}, {Copy, Copy}},
      {"missing file", [](Context& c) { c.Remove(kA); }, {}, 0, {"a.exe: missing; recreate", "restored 2"},
       {Copy, Copy}},
      {"missing folder", [](Context& c) { c.Remove(u"\\Storage\\Samples"); }, {}, 1,
       {"a.exe: missing, and so is its folder; refuse: its folder does not exist"}, {AsArranged, Copy}},
      {"file in use",
       [](Context& c) { c.held.Open(kA, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting); }, {}, 1,
       {"a.exe: in use or unreadable; refuse"}, {AsArranged, Copy}},
      {"link out of the root",
       [&](Context& c) {
         fs::create_directories(c.outside + "/程序");
         std::ofstream(c.outside + "/程序/计算器.exe", std::ios::binary) << Packed(b);
         c.Remove(u"\\Storage Card");
         fs::create_directory_symlink(c.outside, c.device.Host(u"\\Storage Card"));
       },
       {}, 1, {"计算器.exe: not examined; refuse: its path is refused: \\Storage Card is a symbolic link"},
       {Copy, AsArranged}},
      {"\"..\" in a log path",
       [](Context& c) { (*c.log_rows)[1].path = u"\\Storage Card\\..\\..\\计算器.exe"; }, {}, 1,
       {"\\Storage Card\\..\\..\\计算器.exe: not examined; refuse: its path is refused: it climbs with \"..\""},
       {Copy, AsArranged}},
      {"a name the phone cannot hold in a log path", [](Context& c) { (*c.log_rows)[0].path = u"\\Sto:rage\\a.exe"; },
       {}, 1,
       {"\\Sto:rage\\a.exe: not examined; refuse: its path is refused: \"Sto:rage\" is no name the phone can hold"},
       {AsArranged, Copy}},
      // A copy is inflated only to be restored: its damage shows then, and its file stays as it was.
      {"a corrupted entry", {}, FlipEntryByte, 1,
       {"a.exe: packed form of the original; restore", "\\Storage\\Samples\\a.exe: not restored: the copy is damaged: ",
        "restored 1, skipped 0, refused 0, failed 1"},
       {AsArranged, Copy}},
      {"a corrupted entry, the intact copy named", [](Context& c) { c.options.only = {u"计算器.exe"}; },
       FlipEntryByte, 0, {"a.exe: not examined; leave alone", "restored 1, skipped 0, refused 0"},
       {AsArranged, Copy}},
      {"a truncated archive", {}, [](std::string s) { return s.substr(0, s.size() - 22); }, 1,
       {"the archive is damaged: it has no end record: its entries were read from their local headers",
        "as the archive is damaged, nothing is restored unless named with --only", "restored 0, skipped 0, refused 2"},
       {AsArranged, AsArranged}},
      {"a truncated archive, a copy named by its path",
       [](Context& c) { c.options.only = {u"\\STORAGE\\samples\\A.EXE"}; },
       [](std::string s) { return s.substr(0, s.size() - 22); }, 0, {"restored 1, skipped 0, refused 0"},
       {Copy, AsArranged}},
      {"an archive cut inside a copy", {}, [](std::string s) { return s.substr(0, s.size() / 2); }, 1,
       {"no copy has a device path", "the log names no path for this copy"}, {AsArranged, AsArranged}},
      {"an archive without Readme.txt", [](Context& c) { c.log_rows.reset(); }, {}, 1,
       {"the archive holds no Readme.txt: no copy has a device path",
        "copy 1 \"a.exe\": not examined; refuse: the log names no path for this copy", "refused 2"},
       {AsArranged, AsArranged}},
      {"a log that names no path for a copy", [](Context& c) { c.log_rows->erase(c.log_rows->begin()); }, {}, 1,
       {"copy 1 \"a.exe\": not examined; refuse: the log names no path for this copy",
        "计算器.exe: packed form of the original; refuse: the archive is damaged"},
       {AsArranged, AsArranged}},
      {"a logged file whose copy the run could not store", [](Context& c) { c.rows.erase(c.rows.begin()); }, {}, 1,
       {"\\Storage\\Samples\\a.exe: not examined; refuse: the archive holds no copy of it",
        "restored 1, skipped 0, refused 1"},
       {Copy}},
      {"a decompression run's archive",
       [&](Context& c) {
         c.decompression = true;
         c.rows = {{kA, Packed(a), 20000}, {kB, Packed(b), 30000}};
         c.log_rows = c.rows;
         c.Put(kA, a);
         c.Put(kB, b);
       },
       {}, 0, {"from a run of Decompression", "a.exe: unpacked form of the original; restore", "restored 2"},
       {Copy, Copy}},
      {"two rows share a file name",
       [&](Context& c) {
         // The run copied both into one work-folder file: the archive holds the later one twice.
         c.rows = {{kA, b, 9000}, {u"\\Storage Card\\a.exe", b, 9000}};
         c.log_rows = c.rows;
         c.Put(c.rows[1].path, Packed(b));
       },
       {}, 1,
       {"a.exe: different; refuse: the archive's copy of this name is the original of "
        "\\Storage Card\\a.exe",
        "\\Storage Card\\a.exe: packed form of the original; restore", "restored 1, skipped 0, refused 1"},
       {AsArranged, Copy}},
      {"--only a name the archive lacks", [](Context& c) { c.options.only = {u"zzz.exe"}; }, {}, 1,
       {"no file in the archive is named zzz.exe", "restored 0, skipped 0, refused 0"}, {AsArranged, AsArranged}},

      // Temporary names: a file called like the old fixed temporary name, held open by another
      // program as a second restore would hold its own, is nobody's to delete.
      {"files named like a temporary file, one held open",
       [](Context& c) {
         c.Put(u"\\Storage\\Samples\\~KIVANO-RESTORE.TMP", "mine");
         c.Put(u"\\Storage\\Samples\\~kivano-restore.tmp", "another restore's");
         c.held.Open(u"\\Storage\\Samples\\~kivano-restore.tmp", FileAccess::ReadWrite, FileShare::None,
                     FileDisposition::OpenExisting);
       },
       {}, 0, {"restored 2, skipped 0, refused 0"}, {Copy, Copy},
       [](Context& c) {
         EXPECT_EQ(HostFile(c.device.Host(u"\\Storage\\Samples\\~KIVANO-RESTORE.TMP")), "mine");
         EXPECT_EQ(HostFile(c.device.Host(u"\\Storage\\Samples\\~kivano-restore.tmp")), "another restore's");
       }},

      // Bounded work: overlapping records are refused outright, and a copy is inflated only when
      // it is restored, so a dry run does not find a damaged copy out.
      {"records that overlap", {}, [](std::string s) { return RepeatFirstRecord(std::move(s), 15); }, 2,
       {"is refused: its entries 1 and 2 overlap"}, {AsArranged, AsArranged}},
      {"a dry run over a corrupted entry", [](Context& c) { c.options.dry_run = true; }, FlipEntryByte, 0,
       {"a.exe: packed form of the original; restore", "would restore 2, skip 0, refuse 0"},
       {AsArranged, AsArranged}},

      // Things that are no file at a target: refused, never taken as missing.
      {"a FIFO at a target", [](Context& c) { c.Remove(kA); ASSERT_EQ(mkfifo(c.HostOf(0).c_str(), 0644), 0); }, {}, 1,
       {"a.exe: not a file; refuse: something that is not a file is in its place"}, {AsArranged, Copy},
       [](Context& c) { EXPECT_TRUE(fs::is_fifo(c.HostOf(0))); }},
      {"a socket at a target", [](Context& c) { c.Remove(kA); MakeSocket(c.HostOf(0)); }, {}, 1,
       {"a.exe: not a file; refuse"}, {AsArranged, Copy}, [](Context& c) { EXPECT_TRUE(fs::is_socket(c.HostOf(0))); }},

      // Other writers' forms of the same entries.
      {"Readme.txt first", {}, [](std::string s) { return Rezip(s, Form(&ForeignForm::reverse_order)); }, 0,
       {"2 copies from a run of Fastest Compression", "restored 2, skipped 0, refused 0"}, {Copy, Copy}},
      {"data descriptors", {}, [](std::string s) { return Rezip(s, Form(&ForeignForm::data_descriptors)); }, 0,
       {"restored 2, skipped 0, refused 0"}, {Copy, Copy}},
      {"ZIP64 fields and end records", {}, [](std::string s) { return Rezip(s, Form(&ForeignForm::zip64)); }, 0,
       {"restored 2, skipped 0, refused 0"}, {Copy, Copy}},
      {"ZIP64 and data descriptors together, with comments", {},
       [](std::string s) {
         ForeignForm form = Form(&ForeignForm::zip64);
         form.data_descriptors = true;
         form.comment = "made elsewhere";
         return Rezip(s, form);
       },
       0, {"restored 2, skipped 0, refused 0"}, {Copy, Copy}},
      {"junk after the end record", {}, [](std::string s) { return s + std::string(3000, 'j'); }, 0,
       {"restored 2, skipped 0, refused 0"}, {Copy, Copy}},
      {"a ZIP64 end record without its locator", {},
       [](std::string s) {
         std::string z = Rezip(s, Form(&ForeignForm::zip64));
         z[z.size() - 22 - 20] = 'X';  // the locator's signature
         return z;
       },
       1, {"no ZIP64 end record is found", "restored 0, skipped 0, refused 2"}, {AsArranged, AsArranged}},

      // Names a terminal would act on are shown escaped (the whole output is checked below).
      {"control characters in a log path",
       [](Context& c) { (*c.log_rows)[0].path = u"\\Sto\x1B]2;owned\x07\rrage\\a.exe"; }, {}, 1,
       {"\\Sto\\x1B]2;owned\\x07\\x0Drage\\a.exe: not examined; refuse: its path is refused: "
        "\"Sto\\x1B]2;owned\\x07\\x0Drage\" is no name the phone can hold"},
       {AsArranged, Copy}},
      {"a control character and a direction override in a copy's name",
       [](Context& c) {
         c.rows[0].path = u"\\Storage\\a\x1B[2J\u202Eexe.txt";
         c.log_rows->erase(c.log_rows->begin());
       },
       {}, 1, {"copy 1 \"a\\x1B[2J\\u202Eexe.txt\": not examined; refuse: the log names no path"},
       {AsArranged, AsArranged}},

      // The permissions of the file replaced, or for a file recreated those the archive names.
      {"an executable and a read-only packed file",
       [](Context& c) {
         fs::permissions(c.HostOf(0), static_cast<fs::perms>(0750));
         fs::permissions(c.HostOf(1), static_cast<fs::perms>(0444));
       },
       {}, 0, {"restored 2, skipped 0, refused 0"}, {Copy, Copy},
       [](Context& c) {
         EXPECT_EQ(ModeOf(c.HostOf(0)), 0750u);
         EXPECT_EQ(ModeOf(c.HostOf(1)), 0444u);
       }},
      {"a missing executable",
       [](Context& c) {
         c.rows[0].copy = (*c.log_rows)[0].copy = ExecutableBytes();
         c.Remove(kA);
       },
       {}, 0, {"a.exe: missing; recreate", "restored 2"}, {Copy, Copy},
       [](Context& c) {
         EXPECT_EQ(ModeOf(c.HostOf(0)), DefaultMode() | (DefaultMode() & 0444) >> 2);
         EXPECT_EQ(ModeOf(c.HostOf(1)), DefaultMode());
       }},

      // Names the host or the phone would take for another file.
      {"a file name of over 255 bytes",
       [](Context& c) {
         Text name;
         for (int i = 0; i < 84; ++i) name += u'程';
         c.Move(0, u"\\Storage\\" + name + u".exe", false);
         c.options.dry_run = true;
       },
       {}, 1, {"is longer than 255 bytes", "would restore 1, skip 0, refuse 1"}, {AsArranged, AsArranged}},
      {"a folder ending in a blank", [](Context& c) { c.Move(0, u"\\Storage\\Samples \\a.exe"); }, {}, 1,
       {"\"Samples \" ends in a full stop or blank"}, {AsArranged, Copy}},
      {"a file name ending in a full stop", [](Context& c) { c.Move(0, u"\\Storage\\a.exe."); }, {}, 1,
       {"\"a.exe.\" ends in a full stop or blank"}, {AsArranged, Copy}},
      {"a lone surrogate in a folder", [](Context& c) { c.Move(0, u"\\Storage\\Sam\xD800ples\\a.exe"); }, {}, 1,
       {"\"Sam\\uD800ples\" holds half a character"}, {AsArranged, Copy}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    Context context{device, {{kA, a, 9000}, {kB, b, 12000}}, std::nullopt, false, {}, {}, device.root() + "-outside"};
    context.log_rows = context.rows;
    context.Put(kA, Packed(a));
    context.Put(kB, Packed(b));
    if (c.arrange) c.arrange(context);
    WriteBackup(device, kArchive, context.rows, context.log_rows, context.decompression);
    context.options.archive = device.Host(kArchive);
    if (c.damage) {
      const std::string damaged = c.damage(*HostFile(context.options.archive));
      std::ofstream(context.options.archive, std::ios::binary | std::ios::trunc) << damaged;
    }
    std::vector<std::optional<std::string>> before;
    for (const BackupRow& row : context.rows) before.push_back(HostFile(device.Host(row.path)));

    std::ostringstream out, err;
    EXPECT_EQ(RunRestore(context.options, out, err), c.exit_code);
    const std::string said = out.str() + err.str();
    for (const std::string& words : c.says)
      EXPECT_NE(said.find(words), std::string::npos) << words << "\nin:\n" << said;
    for (std::size_t i = 0; i < context.rows.size(); ++i) {
      const auto now = HostFile(device.Host(context.rows[i].path));
      EXPECT_EQ(now, c.outcomes[i] == Copy ? std::optional(context.rows[i].copy) : before[i]) << "row " << i;
    }
    // Nothing from the archive reaches the terminal raw.
    const std::string shown = said.substr(said.find('\n'));  // after the archive's own host path
    EXPECT_EQ(shown.find_first_of(std::string("\0\x1B\x07\r", 4)), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\u202E"), std::string::npos);
    if (c.verify) c.verify(context);
    for (const auto& entry : fs::recursive_directory_iterator(device.root()))
      EXPECT_FALSE(IsReplacementName(entry.path().filename().string())) << entry.path();
    context.held.Close();
    fs::remove_all(context.outside);
  }
}

}  // namespace

namespace {

// Every truncation and every single flipped byte of a small backup archive, listed with a dry
// run: the reader neither crashes nor reads past what it has (the sanitizer build watches), and
// an archive that lost its end record is never taken for a sound one.
TEST(RestoreCases, EveryTruncationAndFlippedByteIsHandled) {
  TempDevice device;
  const std::vector<BackupRow> rows = {{kA, PackableBytes(3000, 1), 900}, {kB, PackableBytes(2000, 2), 900}};
  for (const BackupRow& row : rows) device.Write(row.path, Packed(row.copy));
  WriteBackup(device, kArchive, rows, rows);
  const std::string archive = *HostFile(device.Host(kArchive));
  RestoreOptions options;
  options.archive = device.Host(u"\\My Documents\\damaged.zip");
  options.dry_run = true;
  const auto list = [&](const std::string& bytes) {
    // A new file each time: the file system syncs a file truncated and written again on close.
    fs::remove(options.archive);
    std::ofstream(options.archive, std::ios::binary) << bytes;
    std::ostringstream out, err;
    return RunRestore(options, out, err);
  };
  for (std::size_t size = 0; size < archive.size(); ++size) {
    const int code = list(archive.substr(0, size));
    EXPECT_TRUE(code == kRestoreIncomplete || code == kRestoreNoArchive) << "cut at " << size;
  }
  for (std::size_t at = 0; at < archive.size(); ++at) {
    std::string flipped = archive;
    flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
    const int code = list(flipped);
    EXPECT_TRUE(code == kRestoreDone || code == kRestoreIncomplete || code == kRestoreNoArchive) << "flip at " << at;
  }
  for (const BackupRow& row : rows) EXPECT_EQ(device.Read(row.path), Packed(row.copy));
}

}  // namespace

namespace {

// Which copy pairs with which log path, by index; kNoEntry for none.
struct Pairing {
  const char* name;
  std::vector<Text> copies, paths;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (copy, path), in the listing's order
};

TEST(RestoreCases, PairingCopiesWithLogPaths) {
  const std::size_t none = kNoEntry;
  const Pairing cases[] = {
      {"in order", {u"a.exe", u"b.exe"}, {u"\\x\\a.exe", u"\\y\\b.exe"}, {{0, 0}, {1, 1}}},
      {"letter case ignored", {u"A.EXE"}, {u"\\x\\a.exe"}, {{0, 0}}},
      {"a row whose copy failed", {u"b.exe"}, {u"\\x\\a.exe", u"\\y\\b.exe"}, {{none, 0}, {0, 1}}},
      {"a copy the log lacks", {u"a.exe", u"c.exe", u"b.exe"}, {u"\\x\\a.exe", u"\\y\\b.exe"},
       {{0, 0}, {1, none}, {2, 1}}},
      // The earlier a.exe's copy failed: the one copy of that name, after b's, is the later row's.
      {"a failed copy of a name two rows share", {u"b.exe", u"a.exe"}, {u"\\x\\a.exe", u"\\y\\b.exe", u"\\z\\a.exe"},
       {{none, 0}, {0, 1}, {1, 2}}},
      {"written again in reverse order", {u"b.exe", u"a.exe"}, {u"\\x\\a.exe", u"\\y\\b.exe"}, {{1, 0}, {0, 1}}},
      {"written again by name, two rows share a name", {u"a.exe", u"a.exe", u"Z.exe"},
       {u"\\x\\Z.exe", u"\\y\\a.exe", u"\\z\\a.exe"}, {{2, 0}, {0, 1}, {1, 2}}},
  };
  for (const Pairing& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RestoreItem> items = PairCopies(c.copies, c.paths);
    ASSERT_EQ(items.size(), c.pairs.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].entry, c.pairs[i].first) << "line " << i;
      EXPECT_EQ(items[i].path, c.pairs[i].second == none ? Text() : c.paths[c.pairs[i].second]) << "line " << i;
    }
  }
  // Two rows of one name: the earlier learns that the archive's copy is the later one's.
  const auto items = PairCopies({u"a.exe", u"a.exe"}, {u"\\x\\a.exe", u"\\y\\A.exe"});
  EXPECT_EQ(items[0].later_namesake, u"\\y\\A.exe");
  EXPECT_EQ(items[1].later_namesake, u"");
}

// The log's bytes arrive in chunks of any size; lines are read one at a time.
TEST(RestoreCases, ReadingTheRunLog) {
  const Text head = u"Date: 3/5/2007\r\nTime: 2:05 PM\r\nMethod: Decompression\r\n\r\nFiles de压缩成功:   ";
  struct LogCase {
    const char* name;
    std::string bytes;
    std::vector<Text> paths;
    std::string problem;
  };
  const Text long_line(5000, u'x');
  const LogCase cases[] = {
      {"two files", LogBytes(head + u"\r\n1) \\a\\b.exe\r\n2) \\c.dll\r\n\r\nDecompression 结果:"),
       {u"\\a\\b.exe", u"\\c.dll"}, ""},
      {"the list ends the log", LogBytes(head + u"\r\n1) \\a.exe"), {u"\\a.exe"}, ""},
      {"a lone CR and LF stay in a line", LogBytes(head + u"\r\n1) \\a\r.exe\n\r\n"), {u"\\a\r.exe\n"}, ""},
      {"numbers out of step", LogBytes(head + u"\r\n1) \\a.exe\r\n3) \\b.exe"), {}, "line 7 of it is not file 2"},
      {"a path longer than any line", LogBytes(head + u"\r\n1) \\" + long_line + u"\\b.exe\r\n2) \\c.dll"),
       {u"\\" + long_line.substr(0, 258) + u"…\\b.exe", u"\\c.dll"}, ""},
      {"a line longer than any path, not numbered", LogBytes(head + u"\r\n" + long_line), {},
       "line 6 of it is not file 1"},
      {"a long line before the list", LogBytes(long_line + u"\r\n" + head + u"\r\n1) \\a.exe"), {u"\\a.exe"}, ""},
      {"no mark", LogBytes(head).substr(2), {}, "it does not begin with FF FE"},
      {"half a character", LogBytes(head + u"\r\n1) \\a.exe") + "x", {}, "it ends in half a character"},
      {"no list", LogBytes(u"Method: Decompression"), {}, "it has no list of files"},
      {"empty", "", {}, "it does not begin with FF FE"},
  };
  for (const LogCase& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.bytes.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      RunLogReader reader;
      for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
        const std::string part = c.bytes.substr(at, chunk);
        reader.Add(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
      }
      const RunLogPaths log = reader.Finish();
      EXPECT_EQ(log.paths, c.paths);
      EXPECT_EQ(log.problem, c.problem);
      if (c.problem.empty()) {
        EXPECT_EQ(log.method, u"Decompression");
      }
    }
  }
}

// The permissions a recreated original gets from the attributes its entry names.
TEST(RestoreCases, PermissionsOfARecreatedFile) {
  const mode_t base = DefaultMode();
  const struct {
    const char* name;
    std::uint32_t attributes;
    mode_t mode;
  } cases[] = {
      {"none named", 0, base},
      {"writable, this program's writer", 0x81800020, base},
      {"executable", 0x81C00020, base | (base & 0444) >> 2},
      {"read-only", 0x81000021, base & ~mode_t{0222}},
      {"read-only, MS-DOS byte only", 0x00000001, base & ~mode_t{0222}},
      {"read-only executable from a Unix writer", 0100555u << 16, (base & ~mode_t{0222}) | (base & 0444) >> 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipEntry entry;
    entry.external_attributes = c.attributes;
    EXPECT_EQ(NewFileMode(entry), c.mode);
  }
}

// The other writers' forms the table restores from are archives unzip reads and checks too, so
// the table tests real archives and not a misreading shared by the fixture and the tool.
TEST(RestoreCases, ForeignFormsAreSoundArchives) {
  TempDevice device;
  const std::vector<BackupRow> rows = {{kA, PackableBytes(3000, 1), 900}, {kB, PackableBytes(2000, 2), 900}};
  WriteBackup(device, kArchive, rows, rows);
  const std::string archive = *HostFile(device.Host(kArchive));
  const std::string path = device.Host(u"\\foreign.zip");
  for (int bits = 0; bits < 8; ++bits) {
    SCOPED_TRACE("form " + std::to_string(bits));
    ForeignForm form;
    form.reverse_order = bits & 1;
    form.data_descriptors = bits & 2;
    form.zip64 = bits & 4;
    form.comment = bits == 7 ? "made elsewhere" : "";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Rezip(archive, form);
    EXPECT_EQ(std::system(("unzip -tqq '" + path + "' >/dev/null").c_str()), 0);
  }
}

}  // namespace

namespace {

// Another program writes the packed file after the restore examined it and before the original
// takes its place (it asks for no lock, so the restore's hold does not stop it): its bytes stay,
// and the restore says the file was not restored.
TEST(RestoreCases, AFileWrittenAfterItWasExaminedIsNotReplaced) {
  class Writer : public HostOpObserver {
   public:
    explicit Writer(std::string host) : host_(std::move(host)) { SetHostOpObserverForTesting(this); }
    ~Writer() override { SetHostOpObserverForTesting(nullptr); }
    int Allow(const HostOp&) override { return 0; }
    void Done(const HostOp& op) override {
      if (op.kind != HostOpKind::Write || written_) return;
      written_ = true;
      std::ofstream(host_, std::ios::binary | std::ios::in | std::ios::out) << "theirs";
    }

   private:
    std::string host_;
    bool written_ = false;
  };
  TempDevice device;
  const BackupRow row{kA, PackableBytes(30000, 1), 900};
  WriteBackup(device, kArchive, {row}, std::vector<BackupRow>{row});
  const std::string packed = Packed(row.copy);
  device.Write(kA, packed);
  RestoreOptions options;
  options.archive = device.Host(kArchive);
  std::ostringstream out, err;
  int exit_code = 0;
  {
    const Writer writer(device.Host(kA));
    exit_code = RunRestore(options, out, err);
  }
  EXPECT_EQ(exit_code, kRestoreIncomplete);
  EXPECT_NE(out.str().find(": not restored: it was changed or replaced meanwhile"), std::string::npos) << out.str();
  EXPECT_EQ(device.Read(kA), "theirs" + packed.substr(6));
}

}  // namespace

namespace {

// A log row whose path is longer than the reader keeps: that row alone is refused, saying why, and
// the other rows are restored.
TEST(RestoreCases, AnOverLongPathInTheLogRefusesOnlyItsRow) {
  TempDevice device;
  const Text too_long = u"\\Storage\\" + Text(5000, u'x') + u"\\b.exe";
  const std::vector<BackupRow> rows = {{kA, PackableBytes(20000, 1), 900}, {too_long, PackableBytes(20000, 2), 900}};
  WriteBackup(device, kArchive, rows, rows);
  device.Write(kA, Packed(rows[0].copy));
  RestoreOptions options;
  options.archive = device.Host(kArchive);
  std::ostringstream out, err;
  EXPECT_EQ(RunRestore(options, out, err), kRestoreIncomplete);
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(out.str().find("…\\b.exe: not examined; refuse: its path is refused: it is longer than the phone's 259 characters"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("restored 1, skipped 0, refused 1"), std::string::npos) << out.str();
  EXPECT_EQ(device.Read(kA), rows[0].copy);
}

}  // namespace
