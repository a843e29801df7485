// The packer stand-in's work on one file, run in this process on a temporary device with a
// virtual clock: what it writes, what it refuses, the lock it holds through its delay, the trace
// log and the knobs.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/clock.h"
#include "platform/file.h"
#include "tools/upx/packed_image.h"
#include "tools/upx/packer_job.h"
#include "upx_test_support.h"

namespace {

// RunPackerJob runs in this process against a TempDevice while a ProbingClock is installed as the
// clock hook. Delays return at once but are recorded, and a callback runs at each sleep so a test
// can inspect the device while the job is paused with its file open. Each test writes a file at
// kFile and runs the job with arguments and knobs. It then checks the exit code, the messages, the
// file's bytes and mode, and the trace log at kTraceLogPath, which must hold the same lines as the
// messages. Child processes, file limits, links and changed files probe refusals, locking, failed
// writes and link handling.
class ProbingClock : public ClockHook {
 public:
  void Sleep(std::uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    if (on_sleep) on_sleep();
  }
  // Now is pinned at zero; these tests look only at the recorded sleeps.
  std::int64_t Now() override { return 0; }

  std::vector<std::uint32_t> sleeps;
  // Runs inside Sleep, during the job's delay, which is the one point where a test can look at the
  // lock and the half-done state.
  std::function<void()> on_sleep;
};

// A path with a blank, so the messages and the whole-text argument case must keep it as one path.
const Text kFile = u"\\My Documents\\a b.exe";

// Ends every message with CR LF, the form the trace log must hold, so a log can be compared with
// the messages in one string.
std::string Lines(const std::vector<std::string>& messages) {
  std::string text;
  for (const auto& m : messages) text += m + "\r\n";
  return text;
}

// Turns the host file's bytes into a string for comparing log text.
std::string Read(const TempDevice& device, TextView path) {
  const Bytes b = ReadHostFile(device.Host(path));
  return std::string(b.begin(), b.end());
}

class PackerJobTest : public ::testing::Test {
 protected:
  // The hook is global, so it is cleared in TearDown before clock_ is destroyed with the fixture.
  void SetUp() override { SetClockHook(&clock_); }
  void TearDown() override { SetClockHook(nullptr); }
  ProbingClock clock_;
};

// In every row, whether done, refused or failed, a trace log equal to the messages must appear,
// and the file must end up as the after column says. Refusals and failures leave the bytes
// unchanged.
TEST_F(PackerJobTest, RewritesOrRefusesAndAlwaysSignals) {
  const Bytes elf = SampleElf();
  const Bytes packed_elf = PackProgram(elf, PackLevel::Best).image;
  const Bytes legacy_elf = PackImage(elf, LzLevel::Best).image;
  Bytes damaged = packed_elf;
  damaged[damaged.size() - 8] ^= 0x55;  // the original's checksum in the trailer
  const Bytes random = RandomBytes(5000, 7);
  const struct {
    const char* name;
    Bytes before;
    std::vector<Text> arguments;
    int exit_code;
    Bytes after;
    std::string message;
  } cases[] = {
      {"-1 packs an ELF", elf, {u"-1", kFile}, kPackerDone, PackProgram(elf, PackLevel::Fast).image,
       "packed " + std::to_string(elf.size()) + " -> "},
      {"-9 without icons", elf, {u"-9", u"--compress-icons=0", kFile}, kPackerDone, packed_elf,
       "packed " + std::to_string(elf.size()) + " -> "},
      {"-d restores the original", packed_elf, {u"-d", kFile}, kPackerDone, elf,
       "unpacked " + std::to_string(packed_elf.size()) + " -> " + std::to_string(elf.size()) + " bytes"},
      {"-d restores the older form", legacy_elf, {u"-d", kFile}, kPackerDone, elf,
       "unpacked " + std::to_string(legacy_elf.size()) + " -> " + std::to_string(elf.size()) + " bytes"},
      {"one whole parameter text", packed_elf, {u"-d \"\\My Documents\\a b.exe\""}, kPackerDone, elf, "unpacked "},
      {"-d ignores the icons option", packed_elf, {u"-d", u"--compress-icons=0", kFile}, kPackerDone, elf,
       "unpacking \\My Documents\\a b.exe\r\n"},
      {"packing a packed file", packed_elf, {u"-9", kFile}, kPackerRefused, packed_elf,
       "refused: \\My Documents\\a b.exe is already packed; left unchanged"},
      {"packing a file of the older form", legacy_elf, {u"-1", kFile}, kPackerRefused, legacy_elf,
       "is already packed; left unchanged"},
      {"unpacking a plain file", elf, {u"-d", kFile}, kPackerRefused, elf,
       "refused: \\My Documents\\a b.exe is not packed; left unchanged"},
      {"random bytes", random, {u"-9", kFile}, kPackerRefused, random, "is not a program; left unchanged"},
      {"empty file", {}, {u"-1", kFile}, kPackerRefused, {}, "is not a program; left unchanged"},
      {"damaged packed data", damaged, {u"-d", kFile}, kPackerRefused, damaged,
       "has damaged packed data; left unchanged"},
      {"unknown option", elf, {u"-x", kFile}, kPackerFailed, elf, "error: unknown option -x"},
      {"missing file", elf, {u"-1", u"\\My Documents\\none.exe"}, kPackerFailed, elf, "error: cannot open"},
      {"a folder", elf, {u"-1", u"\\My Documents"}, kPackerFailed, elf, "error: cannot open"},
      {"not a device path", elf, {u"-1", u"\\..\\a.exe"}, kPackerFailed, elf, "is not a device path"},
  };
  // A fresh TempDevice per row keeps one row's file and trace log from reaching the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    WriteHostFile(device.Host(kFile), c.before);
    const PackerJobResult result = RunPackerJob(c.arguments, PackerKnobs{});
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Most rows match only part of the messages, since packed sizes depend on the sample and the
    // level.
    EXPECT_NE(Lines(result.messages).find(c.message), std::string::npos) << Lines(result.messages);
    EXPECT_EQ(ReadHostFile(device.Host(kFile)), c.after);
    ASSERT_TRUE(device.Exists(kTraceLogPath));
    EXPECT_EQ(Read(device, kTraceLogPath), Lines(result.messages));
  }
  // No row sets delay_ms, and with default knobs the job must not call Sleep at all.
  EXPECT_TRUE(clock_.sleeps.empty()) << "no delay unless asked for";
}

// What cannot become a running packed program is refused with the reason, and left as it was,
// mode included.
TEST_F(PackerJobTest, RefusesWhatCannotRunPackedAndSaysWhy) {
  const Bytes elf = SampleElf();
  Bytes pe = Zeros(20000);
  pe[0] = 'M';
  pe[1] = 'Z';
  // The script and the PE-like bytes are 20000 bytes long, so their kind rather than their size is
  // what they are refused for.
  const std::string script = "#!/bin/sh\n" + std::string(20000, '#') + "\n";
  Bytes arm = elf;
  arm[18] = 183;  // e_machine: AArch64
  Bytes tiny = Bytes(elf.begin(), elf.begin() + 64);  // an ELF program header alone: nothing to gain
  tiny.resize(1000);
  tiny[16] = 2;  // e_type: ET_EXEC
  const struct {
    const char* name;
    Bytes bytes;
    mode_t mode;
    std::string reason;
    bool capability = false;  // the file carries a file capability (root only)
  } cases[] = {
      {"the C library", ReadHostFile("/lib/x86_64-linux-gnu/libc.so.6"), 0644,
       "is the C library or the dynamic loader, whose code runs before any start routine could"},
      {"script", Bytes(script.begin(), script.end()), 0755, "is a script, not a program"},
      {"PE-like bytes", pe, 0644, "is a Windows (PE) program, a format this packer cannot pack"},
      {"another machine", arm, 0755, "is a program for another machine"},
      {"too small", tiny, 0755, "is too small to gain from packing"},
      {"already packed", PackProgram(elf, PackLevel::Fast).image, 0755, "is already packed"},
      {"setuid", elf, 04755, "is setuid or setgid, which a packed program cannot keep"},
      {"setgid", elf, 02755, "is setuid or setgid, which a packed program cannot keep"},
      {"file capability", elf, 0755, "carries file capabilities, which a packed program cannot keep", true},
      {"others may run, not read", elf, 0711,
       "can be run by users who cannot read it (mode 0711), and a packed program must read itself to start"},
      {"the group may run, not read", elf, 0715,
       "can be run by users who cannot read it (mode 0715), and a packed program must read itself to start"},
      {"$ORIGIN in DT_RUNPATH", ReadHostFile(KIVANO_UPX_ORIGIN_RUNPATH), 0755,
       "finds its libraries through $ORIGIN (DT_RUNPATH), which a packed program cannot keep"},
      {"$ORIGIN in DT_RPATH", ReadHostFile(KIVANO_UPX_ORIGIN_RPATH), 0755,
       "finds its libraries through $ORIGIN (DT_RPATH), which a packed program cannot keep"},
  };
  // CAP_NET_RAW permitted and effective, as the kernel stores it.
  vfs_cap_data capability{};
  capability.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  capability.data[0].permitted = 1u << CAP_NET_RAW;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    const std::string host = device.Host(kFile);
    WriteHostFile(host, c.bytes);
    ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
    // Writing security.capability needs privilege, so when it fails the row is reported and
    // skipped rather than failed.
    if (c.capability && setxattr(host.c_str(), "security.capability", &capability, XATTR_CAPS_SZ_2, 0) != 0) {
      std::printf("skipped \"%s\": no file capabilities here (not root?)\n", c.name);
      continue;
    }
    const PackerJobResult result = RunPackerJob({u"-9", kFile}, PackerKnobs{});
    EXPECT_EQ(result.exit_code, kPackerRefused);
    // The last message must carry the exact reason between the path and "; left unchanged".
    EXPECT_EQ(result.messages.back(), "refused: \\My Documents\\a b.exe " + c.reason + "; left unchanged");
    EXPECT_TRUE(ReadHostFile(host) == c.bytes);
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // All twelve mode bits are compared, so the setuid, setgid and sticky bits must survive a
    // refusal too.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.capability) {
      // A size query with no buffer returns the attribute's length, which shows the capability is
      // still in place after the refusal.
      EXPECT_EQ(getxattr(host.c_str(), "security.capability", nullptr, 0), XATTR_CAPS_SZ_2);
    }
  }
}

// In every mode here, whoever may run the file may also read it, unlike 0711 and 0715 above. So
// each one packs and keeps its exact mode.
TEST_F(PackerJobTest, PacksWhatEveryoneWhoMayRunItMayReadAndKeepsTheMode) {
  const Bytes elf = SampleElf();
  for (const mode_t mode : {0700, 0750, 0755, 0744, 0640, 0555}) {
    SCOPED_TRACE(mode);
    TempDevice device;
    const std::string host = device.Host(kFile);
    WriteHostFile(host, elf);
    ASSERT_EQ(chmod(host.c_str(), mode), 0);
    const PackerJobResult result = RunPackerJob({u"-1", kFile}, PackerKnobs{});
    // 0555 leaves even the owner without write access, so a non-root run must fail. Root can write
    // regardless and packs it.
    if (mode == 0555 && geteuid() != 0) {
      EXPECT_EQ(result.exit_code, kPackerFailed) << "not writable by its owner";
      continue;
    }
    EXPECT_EQ(result.exit_code, kPackerDone) << result.messages.back();
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(PackerJobTest, SaysThatAProgramThatIsRunningIsRunning) {
  TempDevice device;
  const std::string host = device.Host(kFile);
  const Bytes program = ReadHostFile(KIVANO_UPX_SAMPLE_PROGRAM);
  WriteHostFile(host, program);
  ASSERT_EQ(chmod(host.c_str(), 0755), 0);
  // It copies its input out until the input ends, so it runs while this test holds the pipe.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child takes the pipe's read end as stdin and drops its copy of the write end, so its
    // input ends only when the test closes input[1].
    dup2(input[0], 0);
    close(input[1]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    execl(host.c_str(), host.c_str(), "--stdin", static_cast<char*>(nullptr));
    // execl returns only on failure. _exit then ends the child without running the forked copy's
    // exit handlers or test teardown.
    _exit(127);
  }
  close(input[0]);
  std::error_code error;
  // Polls up to 2000 times, one millisecond apart, until /proc shows the child running this very
  // file, so the job meets a program that is really executing.
  for (int tries = 0; tries < 2000 && std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) != host; ++tries)
    usleep(1000);
  const PackerJobResult result = RunPackerJob({u"-9", kFile}, PackerKnobs{});
  // Closing the write end gives the child end of input, so it exits and waitpid can reap it.
  close(input[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(result.exit_code, kPackerFailed);
  EXPECT_EQ(result.messages.back(), "error: cannot open \\My Documents\\a b.exe (it is running)");
  // The running program is left byte for byte as it was. Once the child has ended, the same
  // request packs.
  EXPECT_TRUE(ReadHostFile(host) == program);
  // Ended, it packs.
  EXPECT_EQ(RunPackerJob({u"-9", kFile}, PackerKnobs{}).exit_code, kPackerDone);
}

TEST_F(PackerJobTest, HoldsTheFileLockedThroughTheDelay) {
  const Bytes elf = SampleElf();
  const Bytes packed_elf = PackProgram(elf, PackLevel::Fast).image;
  const struct {
    const char* name;
    Bytes before;
    Text option;
  } cases[] = {{"packing", elf, u"-9"}, {"refusing", packed_elf, u"-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    WriteHostFile(device.Host(kFile), c.before);
    int probes = 0;
    clock_.sleeps.clear();
    // The single sleep of 300 ms is the probe point. The file must refuse a second open in either
    // share mode, still hold its old bytes, and have no trace log yet. This holds both when the
    // job packs and when it refuses.
    clock_.on_sleep = [&] {
      ++probes;
      File other;
      EXPECT_FALSE(other.Open(kFile, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting));
      EXPECT_FALSE(other.Open(kFile, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
      EXPECT_EQ(ReadHostFile(device.Host(kFile)), c.before) << "the result comes after the delay";
      EXPECT_FALSE(device.Exists(kTraceLogPath)) << "the signal comes after the work";
    };
    RunPackerJob({c.option, kFile}, PackerKnobs{.delay_ms = 300});
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(clock_.sleeps, std::vector<std::uint32_t>{300});
    File after;
    // After the run the lock is released, so an exclusive open succeeds.
    EXPECT_TRUE(after.Open(kFile, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting));
    EXPECT_TRUE(device.Exists(kTraceLogPath));
  }
}

TEST_F(PackerJobTest, SignalKnobsMoveOrSuppressTheTraceLog) {
  const struct {
    const char* name;
    bool early;
    bool none;
    bool log_during_work;
    bool log_after;
  } cases[] = {
      {"at the end", false, false, false, true},
      {"early", true, false, true, true},
      {"none", false, true, false, false},
      {"none wins over early", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    WriteHostFile(device.Host(kFile), SampleElf());
    bool log_during_work = false;
    // Records whether the log exists during the delay. This tells early signalling from the usual
    // end-of-work signal, and no_signal must suppress the log even when early is also set.
    clock_.on_sleep = [&] { log_during_work = device.Exists(kTraceLogPath); };
    const PackerJobResult result =
        RunPackerJob({u"-1", kFile}, PackerKnobs{.delay_ms = 50, .early_signal = c.early, .no_signal = c.none});
    EXPECT_EQ(result.exit_code, kPackerDone);
    EXPECT_EQ(log_during_work, c.log_during_work);
    ASSERT_EQ(device.Exists(kTraceLogPath), c.log_after);
    // An early log holds only the opening line, written before any work is done.
    if (c.log_during_work) {
      EXPECT_EQ(Read(device, kTraceLogPath), "packing (-1) \\My Documents\\a b.exe\r\n")
          << "an early log holds what was known before the work";
    }
  }
}

TEST_F(PackerJobTest, TraceLogIsWrittenAfreshWhateverTempHolds) {
  const struct {
    const char* name;
    bool temp_folder;
    std::string stale_log;
  } cases[] = {
      {"no \\Temp folder", false, ""},
      {"empty \\Temp", true, ""},
      {"a longer log left from before", true, std::string(5000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor's argument decides whether \Temp exists. The 5000-byte stale log checks that
    // the new log replaces the old one instead of overwriting its start and keeping the tail.
    TempDevice device(c.temp_folder);
    WriteHostFile(device.Host(kFile), SampleElf());
    if (!c.stale_log.empty()) WriteHostFile(device.Host(kTraceLogPath), Bytes(c.stale_log.begin(), c.stale_log.end()));
    const PackerJobResult result = RunPackerJob({u"-1", kFile}, PackerKnobs{});
    ASSERT_TRUE(device.Exists(kTraceLogPath));
    // Whatever \Temp held, the log equals the messages exactly.
    EXPECT_EQ(Read(device, kTraceLogPath), Lines(result.messages));
  }
}

// Unpacking grows the file; a file size limit makes that write fail halfway, as a full disk would.
TEST_F(PackerJobTest, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
  TempDevice device;
  const Bytes packed = PackProgram(SampleElf(), PackLevel::Fast).image;
  WriteHostFile(device.Host(kFile), packed);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  // SIGXFSZ is ignored so that passing the limit makes the write return an error instead of
  // killing the test process. The limit and the handler are restored before any check.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const PackerJobResult result = RunPackerJob({u"-d", kFile}, PackerKnobs{});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result.exit_code, kPackerFailed);
  EXPECT_EQ(result.messages.back(), "error: cannot write \\My Documents\\a b.exe; left unchanged");
  EXPECT_EQ(ReadHostFile(device.Host(kFile)), packed);
  // A single entry in the folder: the untouched original, with no temporary file left from the
  // failed write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device.Host(u"\\My Documents")),
                          std::filesystem::directory_iterator()),
            1);
}

// Another program that takes no lock writes to the file while the packer works on it: the packer's
// result would throw those bytes away, so the file is left as the other program made it.
TEST_F(PackerJobTest, AFileChangedMeanwhileIsLeftAsTheOtherProgramMadeIt) {
  const Bytes elf = SampleElf();
  const Bytes packed = PackProgram(elf, PackLevel::Fast).image;
  const Bytes line = {'n', 'e', 'w', '\n'};
  const struct {
    const char* name;
    Bytes before;
    Text option;
    bool append;  // else the file is rewritten shorter
  } cases[] = {{"packing, appended to", elf, u"-1", true}, {"unpacking, rewritten", packed, u"-d", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    const std::string host = device.Host(kFile);
    WriteHostFile(host, c.before);
    // expected is what the other writer leaves: the old bytes plus the line when appending, or the
    // line alone after truncating.
    Bytes expected = c.append ? c.before : Bytes{};
    expected.insert(expected.end(), line.begin(), line.end());
    // The other writer acts during the job's delay, before the job writes its result, and takes no
    // lock, so its write lands.
    clock_.on_sleep = [&] {
      std::ofstream other(host, std::ios::binary | (c.append ? std::ios::app : std::ios::trunc));
      other.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(line.size()));
    };
    const PackerJobResult result = RunPackerJob({c.option, kFile}, PackerKnobs{.delay_ms = 10});
    // Cleared so the callback, which refers to this iteration's locals, cannot run after they are
    // gone.
    clock_.on_sleep = nullptr;
    EXPECT_EQ(result.exit_code, kPackerFailed);
    EXPECT_EQ(result.messages.back(),
              "error: \\My Documents\\a b.exe was changed by another program meanwhile; left unchanged");
    EXPECT_TRUE(ReadHostFile(host) == expected);
    // The job neither replaces the file nor leaves a temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device.Host(u"\\My Documents")),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// Links in the device lead nowhere outside it: the stand-in neither packs nor logs through one.
TEST_F(PackerJobTest, NeverWritesThroughALinkOutOfTheDevice) {
  const Bytes elf = SampleElf();
  const struct {
    const char* name;
    Text link;  // made a link to the outside file or folder
    bool to_folder;
    Text file;  // what the stand-in is asked to pack
    int exit_code;
  } cases[] = {
      {"the file a link out", u"\\My Documents\\x.exe", false, u"\\My Documents\\x.exe", kPackerFailed},
      {"its folder a link out", u"\\My Documents\\Out", true, u"\\My Documents\\Out\\x.exe", kPackerFailed},
      {"\\Temp a link out", u"\\Temp", true, kFile, kPackerDone},
      {"the trace log a link out", kTraceLogPath, false, kFile, kPackerDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    // The outside folder sits beside the device root, so only a link can lead there.
    const std::string outside = device.Root() + "-outside";
    std::filesystem::create_directories(outside);
    WriteHostFile(outside + "/x.exe", elf);
    WriteHostFile(device.Host(kFile), elf);
    // \Temp is removed and recreated empty, except in the row where it becomes the link itself, so
    // each row starts from a known \Temp.
    std::filesystem::remove(device.Host(u"\\Temp"));
    if (c.link != u"\\Temp") std::filesystem::create_directory(device.Host(u"\\Temp"));
    std::filesystem::create_symlink(c.to_folder ? outside : outside + "/x.exe", device.Host(c.link));

    const PackerJobResult result = RunPackerJob({u"-9", c.file}, PackerKnobs{});
    // Rows where the file or its folder is a link out fail. A \Temp or trace-log link out still
    // lets the packing finish. Either way nothing is written outside: x.exe is unchanged and
    // remains the only entry there.
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(ReadHostFile(outside + "/x.exe"), elf);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(outside);
  }
}

TEST_F(PackerJobTest, ALinkInsideTheDeviceStaysALinkAndItsTargetIsPacked) {
  TempDevice device;
  const Bytes elf = SampleElf();
  WriteHostFile(device.Host(u"\\My Documents\\real.exe"), elf);
  // The link's absolute target is a device path, which on the host would point under the host's
  // own root. The job must resolve it inside the device, pack real.exe and leave kFile a link.
  std::filesystem::create_symlink("/My Documents/real.exe", device.Host(kFile));
  EXPECT_EQ(RunPackerJob({u"-1", kFile}, PackerKnobs{}).exit_code, kPackerDone);
  EXPECT_TRUE(std::filesystem::is_symlink(device.Host(kFile)));
  EXPECT_EQ(ReadHostFile(device.Host(u"\\My Documents\\real.exe")), PackProgram(elf, PackLevel::Fast).image);
}

// The four variables map in order to delay_ms, early_signal, no_signal and stop_at_step. A value
// that is not a plain unsigned number, such as "abc", "300ms", "-5" or "six", leaves its knob at
// the default, and "0" turns early off.
TEST(PackerKnobs, AreReadFromTheEnvironment) {
  const char* const names[] = {"KIVANO_UPX_DELAY_MS", "KIVANO_UPX_EARLY_SIGNAL", "KIVANO_UPX_NO_SIGNAL",
                               "KIVANO_UPX_STOP_AT_STEP"};
  const struct {
    const char* name;
    const char* values[4];  // nullptr: unset
    PackerKnobs knobs;
  } cases[] = {
      {"none set", {nullptr, nullptr, nullptr}, {}},
      {"delay", {"300", nullptr, nullptr}, {.delay_ms = 300}},
      {"delay not a number", {"abc", nullptr, nullptr}, {}},
      {"delay with a unit", {"300ms", nullptr, nullptr}, {}},
      {"negative delay", {"-5", nullptr, nullptr}, {}},
      {"early", {nullptr, "1", nullptr}, {.early_signal = true}},
      {"early off", {nullptr, "0", nullptr}, {}},
      {"no signal", {nullptr, nullptr, "1"}, {.no_signal = true}},
      {"all", {"20", "1", "1", "3"}, {20, true, true, 3}},
      {"stop at a step", {nullptr, nullptr, nullptr, "6"}, {.stop_at_step = 6}},
      {"stop not a number", {nullptr, nullptr, nullptr, "six"}, {}},
  };
  // Rows that list three values leave the fourth entry null, so the step variable is unset for
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every variable is set or cleared on each row, so nothing carries over from the previous row.
    for (int i = 0; i < 4; ++i) {
      if (c.values[i])
        setenv(names[i], c.values[i], 1);
      else
        unsetenv(names[i]);
    }
    const PackerKnobs knobs = ReadPackerKnobs();
    EXPECT_EQ(knobs.delay_ms, c.knobs.delay_ms);
    EXPECT_EQ(knobs.early_signal, c.knobs.early_signal);
    EXPECT_EQ(knobs.no_signal, c.knobs.no_signal);
    EXPECT_EQ(knobs.stop_at_step, c.knobs.stop_at_step);
  }
  // Cleared at the end so that later tests in the process see no knobs.
  for (const char* name : names) unsetenv(name);
}

}  // namespace
