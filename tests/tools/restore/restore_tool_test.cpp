// The built kivano-restore as a user runs it: after a real packing run with backup (the packer
// stand-in, the scripted chooser kit), and killed at every step of its work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/main_dialog.h"
#include "platform/ui/mfc_testing.h"
#include "res/ids.h"
#include "res/resources.h"
#include "tests/run/run_device.h"
#include "tests/tools/fake_chooser.h"
#include "platform/replace.h"
#include "tests/tools/restore/restore_fixture.h"
#include "tools/restore/restore_file.h"

namespace fs = std::filesystem;

namespace {

const Text kArchive = u"\\My Documents\\backup.zip";
constexpr time_t kBackedUpTime = 1170000000;  // the originals' last-write time

struct Sample {
  Text folder;
  Text name;
  std::string bytes;
};

bool HasTempFile(const std::string& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (IsReplacementName(entry.path().filename().string())) return true;
  return false;
}

TEST(RestoreTool, PackingRunThenRestoreGivesEveryOriginalBack) {
  InitWindowSystemForTests();
  RegisterResources(&KivanoResources());
  ScopedLocale locale{"UTC", "en_US.UTF-8"};
  FixedCalendar calendar{kMarch5th2007};
  RunDevice device;
  device.InstallPacker();
  device.InstallChooser();
  ScopedFakeChooser chooser(device.Host(u"\\Chooser"), {FakeChooserOk(kArchive)});
  const Sample samples[] = {{u"\\Storage\\Samples\\", u"a.exe", PackableBytes(20000, 1)},
                            {u"\\Storage Card\\程序\\", u"计算器.exe", PackableBytes(30000, 2)},
                            {u"\\My Documents\\工具\\", u"c.dll", PackableBytes(12000, 3)}};
  CKivanoDlg dlg;
  ASSERT_TRUE(dlg.Create());
  SetMessageBoxResponder([](const Text&, UINT) { return IDOK; });
  for (const Sample& s : samples) {
    device.Write(s.folder + s.name, s.bytes);
    const timespec times[2] = {{kBackedUpTime, 0}, {kBackedUpTime, 0}};
    utimensat(AT_FDCWD, device.Host(s.folder + s.name).c_str(), times, 0);
    const int row = dlg.m_list.GetItemCount();
    dlg.m_list.InsertItem(row, s.name);
    dlg.m_list.SetItemText(row, 3, s.folder);
  }
  ASSERT_TRUE(dlg.SendCommand(ID_CMD_START));
  SetMessageBoxResponder({});
  for (const Sample& s : samples) ASSERT_NE(device.Read(s.folder + s.name), s.bytes);

  const ToolRun first = RunRestoreTool({device.Host(kArchive), "--root", device.root()});
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_NE(first.output.find("restored 3, skipped 0, refused 0"), std::string::npos) << first.output;
  for (const Sample& s : samples) {
    EXPECT_EQ(device.Read(s.folder + s.name), s.bytes) << ToUtf8(s.name);
    struct stat st {};
    EXPECT_EQ(stat(device.Host(s.folder + s.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, kBackedUpTime) << ToUtf8(s.name);
  }

  // The device found through KIVANO_ROOT this time, as the packer finds it.
  const ToolRun second = RunRestoreTool({device.Host(kArchive)});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_NE(second.output.find("restored 0, skipped 3, refused 0"), std::string::npos) << second.output;
  EXPECT_FALSE(HasTempFile(device.root()));
}

TEST(RestoreTool, AKillAtAnyStepLeavesEachFileAsItWasOrRestored) {
  TempDevice device;
  const std::vector<BackupRow> rows = {{u"\\Storage\\a.exe", PackableBytes(20000, 1), 900},
                                       {u"\\Storage\\b.exe", PackableBytes(150000, 2), 900},
                                       {u"\\Storage Card\\c.dll", PackableBytes(3000, 3), 900}};
  WriteBackup(device, kArchive, rows, rows);
  device.MakeFolder(u"\\Storage Card");
  // The first two are packed, the last one is missing: it is recreated.
  const auto as_it_was = [&](std::size_t i) { return i < 2 ? std::optional(Packed(rows[i].copy)) : std::nullopt; };
  const auto reset = [&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      fs::remove(device.Host(rows[i].path));
      if (const auto bytes = as_it_was(i)) device.Write(rows[i].path, *bytes);
    }
  };
  const auto now = [&](std::size_t i) {
    return fs::exists(device.Host(rows[i].path)) ? std::optional(device.Read(rows[i].path)) : std::nullopt;
  };
  const std::vector<std::string> restore = {device.Host(kArchive), "--root", device.root()};
  const auto step = [](int n) { return "KIVANO_RESTORE_STOP_AT_STEP=" + std::to_string(n); };

  const int steps = static_cast<int>(rows.size()) * kRestoreStepsPerFile;
  const std::string named_temp = "KIVANO_RESTORE_NAMED_TEMP=1";
  for (const bool named : {false, true}) {
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE((named ? "named temporary file, killed at step " : "killed at step ") + std::to_string(n));
      reset();
      const ToolRun run = RunRestoreTool(restore, {step(n), named ? named_temp : "X=1"});
      ASSERT_EQ(run.signal, SIGKILL) << run.output;
      // A file's last step is its rename: only then does it hold the original.
      const std::size_t done = static_cast<std::size_t>(n / kRestoreStepsPerFile);
      for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(now(i), i < done ? std::optional(rows[i].copy) : as_it_was(i)) << ToUtf8(rows[i].path);
      // A nameless temporary file goes with the process that made it.
      if (!named) {
        EXPECT_FALSE(HasTempFile(device.root()));
      }
    }
  }

  // A named temporary file left by a kill carries a name bound to its own file, which nobody
  // holds any more: the next restore into that folder recognises it and removes it.
  std::vector<fs::path> left;
  for (const auto& entry : fs::recursive_directory_iterator(device.root()))
    if (IsReplacementName(entry.path().filename().string())) left.push_back(entry.path());
  for (const fs::path& path : left) fs::remove(path);
  ASSERT_FALSE(HasTempFile(device.root()));
  reset();
  ASSERT_EQ(RunRestoreTool(restore, {step(kRestoreStepsPerFile + 3), named_temp}).signal, SIGKILL);
  ASSERT_TRUE(HasTempFile(device.root()));
  const ToolRun run = RunRestoreTool(restore);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(now(i), rows[i].copy);
  EXPECT_FALSE(HasTempFile(device.root()));
}

TEST(RestoreTool, AFailedWriteLeavesTheFileAsItWas) {
  TempDevice device;
  const std::vector<BackupRow> rows = {{u"\\Storage\\a.exe", PackableBytes(20000, 1), 900},
                                       {u"\\Storage\\b.exe", PackableBytes(150000, 2), 900},
                                       {u"\\Storage\\c.exe", PackableBytes(3000, 3), 900}};
  WriteBackup(device, kArchive, rows, rows);
  for (const BackupRow& row : rows) device.Write(row.path, Packed(row.copy));
  // Files may grow to 50 KiB only: the second original cannot be written. The signal the limit
  // raises is ignored, so the write fails as a full storage card would fail it.
  const ToolRun run = RunRestoreTool({device.Host(kArchive), "--root", device.root()}, {},
                                     "trap '' XFSZ; ulimit -f 100; ");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("\\Storage\\b.exe: not restored: writing the temporary file failed"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("restored 2, skipped 0, refused 0, failed 1"), std::string::npos) << run.output;
  EXPECT_EQ(device.Read(rows[0].path), rows[0].copy);
  EXPECT_EQ(device.Read(rows[1].path), Packed(rows[1].copy));
  EXPECT_EQ(device.Read(rows[2].path), rows[2].copy);
  EXPECT_FALSE(HasTempFile(device.root()));
}

}  // namespace

namespace {

struct TwoRows {
  TempDevice device;
  std::vector<BackupRow> rows = {{u"\\Storage\\a.exe", PackableBytes(20000, 1), 900},
                                 {u"\\Storage\\b.exe", PackableBytes(30000, 2), 900}};
  TwoRows() {
    WriteBackup(device, kArchive, rows, rows);
    for (const BackupRow& row : rows) device.Write(row.path, Packed(row.copy));
  }
  std::vector<std::string> Arguments(std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {device.Host(kArchive), "--root", device.root()});
    return more;
  }
  bool AsPacked() const {
    return std::all_of(rows.begin(), rows.end(), [&](const BackupRow& r) { return device.Read(r.path) == Packed(r.copy); });
  }
  bool Restored() const {
    return std::all_of(rows.begin(), rows.end(), [&](const BackupRow& r) { return device.Read(r.path) == r.copy; });
  }
};

// An --only that names nothing is a slip of the user's, not a wish to restore everything.
TEST(RestoreTool, OnlyWithoutANameRestoresNothing) {
  const std::vector<std::vector<std::string>> cases = {{"--only"}, {"--only", "--dry-run"}, {"--dry-run", "--only"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments.back() : ""));
    TwoRows device;
    const ToolRun run = RunRestoreTool(device.Arguments(arguments));
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("--only needs at least one name"), std::string::npos) << run.output;
    EXPECT_TRUE(device.AsPacked());
  }
}

// A reader that stopped reading (| head) leaves the listing nowhere to go: the restore goes on
// and its summary goes to standard error.
TEST(RestoreTool, AClosedOutputPipeStopsNeitherTheRestoreNorItsSummary) {
  TwoRows device;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);  // nobody will read
  const std::string errors = device.device.root() + "-errors";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    std::vector<std::string> arguments = device.Arguments();
    std::vector<char*> argv = {const_cast<char*>(KIVANO_RESTORE_EXE)};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KIVANO_RESTORE_EXE, argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::ifstream in(errors);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(errors);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_NE(said.find("restored 2, skipped 0, refused 0"), std::string::npos) << said;
  EXPECT_TRUE(device.Restored());
}

// Two restores at once into one folder, each with its own archive: neither takes the other's
// temporary file for its own, whichever kind of temporary file they make.
TEST(RestoreTool, TwoRestoresAtOnceIntoOneFolderEachRestoreTheirOwnFile) {
  TempDevice device;
  const BackupRow x = {u"\\Storage\\x.exe", PackableBytes(200000, 5), 900};
  const BackupRow y = {u"\\Storage\\y.exe", PackableBytes(200000, 6), 900};
  WriteBackup(device, u"\\x.zip", {x}, std::vector{x});
  WriteBackup(device, u"\\y.zip", {y}, std::vector{y});
  const auto command = [&](const Text& archive, bool named) {
    return std::string(named ? "KIVANO_RESTORE_NAMED_TEMP=1 " : "") + "'" KIVANO_RESTORE_EXE "' '" +
           device.Host(archive) + "' --root '" + device.root() + "' >/dev/null 2>&1";
  };
  for (const bool named : {false, true}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE((named ? "named, round " : "nameless, round ") + std::to_string(round));
      device.Write(x.path, Packed(x.copy));
      device.Write(y.path, Packed(y.copy));
      // A temporary file of a killed restore of the old kind lies there too.
      device.Write(u"\\Storage\\~kivano-restore.tmp", "left behind");
      const std::string both = "(" + command(u"\\x.zip", named) + ") & (" + command(u"\\y.zip", named) + ") & wait";
      ASSERT_EQ(std::system(both.c_str()), 0);
      EXPECT_EQ(device.Read(x.path), x.copy);
      EXPECT_EQ(device.Read(y.path), y.copy);
      EXPECT_EQ(device.Read(u"\\Storage\\~kivano-restore.tmp"), "left behind");
    }
  }
  EXPECT_FALSE(HasTempFile(device.root()));
}

}  // namespace

namespace {

// A run log of millions of line breaks inflates from a small archive; it is read a line at a
// time, so the restore fits in far less memory than the log's text (16 MiB here, 4 million lines).
TEST(RestoreTool, ALogOfMillionsOfLineBreaksFitsInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  TempDevice device;
  const BackupRow row = {u"\\Storage\\a.exe", PackableBytes(20000, 1), 900};
  device.Write(row.path, Packed(row.copy));
  const Text head = u"Method: Fastest Compression\r\n\r\nFiles 压缩成功:\r\n1) \\Storage\\a.exe\r\n";
  std::string log = LogBytes(head);
  log.reserve(log.size() + (16 << 20));
  while (log.size() < (16u << 20)) log += std::string("\r\0\n\0", 4);
  WriteEntries(device, kArchive, {{u"a.exe", row.copy}, {u"Readme.txt", log}});
  // 64 MiB of address space: room for the program, its libraries and a few buffers.
  const ToolRun run = RunRestoreTool({device.Host(kArchive), "--root", device.root()}, {}, "ulimit -v 65536; ");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("restored 1, skipped 0, refused 0"), std::string::npos) << run.output;
  EXPECT_EQ(device.Read(row.path), row.copy);
}

// A log of many short rows, every one naming the one file, beside a single copy: each row is a
// line of the listing, and a line's whole state is kept only for a file to restore, not for every
// row. In 64 MiB of address space it is listed; in far less, memory runs short somewhere, and that
// ends the run with a word and a status rather than an abort.
TEST(RestoreTool, ALogOfManyRowsIsListedInLittleMemoryAndMemoryRunningShortIsSaid) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  TempDevice device;
  constexpr int kRows = 150000;
  Text log = u"Method: Fastest Compression\r\n\r\nFiles 压缩成功:\r\n";
  log.reserve(log.size() + 20 * kRows);
  for (int k = 1; k <= kRows; ++k) log += FromUtf8(std::to_string(k)) + u") \\a\r\n";
  WriteEntries(device, kArchive, {{u"a", "the original"}, {u"Readme.txt", LogBytes(log + u"\r\n")}});
  struct Case {
    int address_kib;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {65536, "would restore 0, skip 0, refuse " + std::to_string(kRows) + "\n"},
      {16384, "kivano-restore: out of memory; stopped before the end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address_kib);
    const ToolRun run = RunRestoreTool({device.Host(kArchive), "--root", device.root(), "--dry-run"}, {},
                                       "ulimit -v " + std::to_string(c.address_kib) + "; ");
    const std::string tail = run.output.substr(run.output.size() - std::min<std::size_t>(run.output.size(), 300));
    EXPECT_EQ(run.signal, 0) << tail;
    EXPECT_EQ(run.exit_code, 1) << tail;
    EXPECT_TRUE(run.output.ends_with(c.expected)) << tail;
  }
}

// An archive without an end record is read by walking its local headers. One whose ZIP64
// compressed size reaches round past 2^64 to its own header must not send the walk back there
// again and again: the reader stops at it as at any data cut short.
TEST(RestoreTool, AZip64SizeThatWrapsRoundDoesNotWalkTheHeadersForever) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  TempDevice device;
  const auto put = [](std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  const std::string name = "a.exe";
  std::string archive;
  put(archive, 0x04034B50, 4);
  put(archive, 45, 2);
  put(archive, 0, 2);  // no flags
  put(archive, 8, 2);  // deflated
  put(archive, 0, 4);  // time
  put(archive, 0, 4);  // CRC-32
  put(archive, 0xFFFFFFFF, 4);
  put(archive, 0xFFFFFFFF, 4);
  put(archive, name.size(), 2);
  put(archive, 20, 2);
  archive += name;
  put(archive, 0x0001, 2);
  put(archive, 16, 2);
  put(archive, 10, 8);
  put(archive, 0 - (archive.size() + 8), 8);  // the data's offset plus this is 0 modulo 2^64
  archive += std::string(40, '\0');
  device.Write(kArchive, archive);
  // Seconds of processor time and 64 MiB of memory are far more than the reading needs, and far
  // less than a walk without end takes.
  const ToolRun run = RunRestoreTool({device.Host(kArchive), "--root", device.root(), "--dry-run"}, {},
                                     "ulimit -t 20; ulimit -v 65536; ");
  EXPECT_EQ(run.signal, 0) << run.output;
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("its entries were read from their local headers"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("copy 1 \"a.exe\": not examined"), std::string::npos) << run.output;
}

// A small archive whose log names one large device file on thousands of rows, each with a copy
// of its own: the listing reads the file once, not once a row (which would be 40 GB here).
TEST(RestoreTool, ALogNamingOneFileOnManyRowsHasItReadOnce) {
  TempDevice device;
  const Text path = u"\\Storage\\a.exe";
  device.Write(path, PackableBytes(20 << 20, 7));
  constexpr int kRows = 2000;
  Text log = u"Method: Fastest Compression\r\n\r\nFiles 压缩成功:\r\n";
  std::vector<std::pair<Text, std::string>> entries;
  for (int k = 1; k <= kRows; ++k) {
    log += FromUtf8(std::to_string(k)) + u") " + path + u"\r\n";
    entries.emplace_back(u"a.exe", "x");
  }
  entries.emplace_back(u"Readme.txt", LogBytes(log + u"\r\n"));
  WriteEntries(device, kArchive, entries);
  // Seconds of processor time are far more than one reading needs, and far less than 2000.
  const ToolRun run = RunRestoreTool({device.Host(kArchive), "--root", device.root(), "--dry-run"}, {},
                                     "ulimit -t 4; ");
  EXPECT_EQ(run.signal, 0) << run.output.substr(0, 2000);
  EXPECT_EQ(run.exit_code, 1) << run.output.substr(0, 2000);
  EXPECT_NE(run.output.find("would restore 0, skip 0, refuse 2000"), std::string::npos) << run.output.substr(0, 2000);
}

}  // namespace
