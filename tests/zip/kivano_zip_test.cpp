// kivano-zip as a user runs it: host names taken exactly, an archive that never replaces the
// old one unless it is complete, the archive refused as its own input, '=' in file names,
// FIFOs, files changing while read, entry names that leave the folder, -j, what no archive may
// replace, the mode and owner a replaced one keeps, and signals that end a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zip_reader.h"
#include "zip_test_device.h"

namespace {

struct ZipRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string output;
};

class KivanoZip : public testing::Test {
 protected:
  // Runs kivano-zip in the device's folder. A run that hangs is ended after 20 seconds.
  // `before` runs in the child just before kivano-zip starts; exit status 125 there: not here.
  ZipRun Zip(const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY,
             const std::function<void()>& before = {}) {
    const std::string log = device_.Host(".output");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(device_.root().c_str()) != 0) _exit(126);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{file_size_limit, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &rl);
      alarm(20);
      if (before) before();
      std::vector<char*> argv{const_cast<char*>(KIVANO_ZIP)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KIVANO_ZIP, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ZipRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const Bytes text = device_.Read(".output");
    run.output.assign(text.begin(), text.end());
    std::filesystem::remove(log);
    return run;
  }

  ZipArchive Archive(const std::string& name) const { return ReadZip(device_.Read(name)); }

  ZipTestDevice device_;
};

}  // namespace

TEST_F(KivanoZip, ArchiveGivenAsItsOwnInputIsRefusedAndNothingChanges) {
  struct Row {
    const char* what;
    std::string archive;
    std::string input;
  };
  const Row rows[] = {
      {"itself", "out.zip", "out.zip"},
      {"another spelling", "out.zip", "./sub/../out.zip"},
      {"a link to it", "out.zip", "link.zip"},
      {"a hard link to it", "out.zip", "hard.zip"},
      {"the archive a link to the input", "alias.zip", "data.bin"},
  };
  const Bytes old = RandomBytes(3000, 1);
  device_.Write("data.bin", old);
  device_.Write("other.txt", TextBytes(500, 2));
  std::filesystem::create_directory(device_.Host("sub"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    device_.Write("out.zip", old);
    std::filesystem::remove(device_.Host("link.zip"));
    std::filesystem::remove(device_.Host("hard.zip"));
    std::filesystem::remove(device_.Host("alias.zip"));
    std::filesystem::create_symlink("out.zip", device_.Host("link.zip"));
    std::filesystem::create_hard_link(device_.Host("out.zip"), device_.Host("hard.zip"));
    std::filesystem::create_symlink("data.bin", device_.Host("alias.zip"));
    const ZipRun run = Zip({row.archive, "other.txt", row.input});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("is the archive"), std::string::npos) << run.output;
    EXPECT_EQ(device_.Read("out.zip"), old);
    EXPECT_EQ(device_.Read("data.bin"), old);
    EXPECT_TRUE(std::filesystem::is_symlink(device_.Host("alias.zip")));
    EXPECT_TRUE(device_.Unfinished().empty());
  }
}

TEST_F(KivanoZip, ExistingArchiveSurvivesANewOneThatFails) {
  const Bytes old = RandomBytes(7000, 3);
  device_.Write("big.bin", RandomBytes(50000, 4));
  device_.Write("small.txt", TextBytes(100, 5));
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    device_.Write("out.zip", old);
    const ZipRun run = Zip({"-j", threads, "out.zip", "small.txt", "big.bin", "small.txt"}, 20000);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("big.bin <- big.bin: WriteFailed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("left as it was"), std::string::npos) << run.output;
    EXPECT_EQ(device_.Read("out.zip"), old);
    EXPECT_TRUE(device_.Unfinished().empty());
  }
  // With room, the same command replaces it.
  ASSERT_EQ(Zip({"out.zip", "small.txt", "big.bin"}).status, 0);
  EXPECT_EQ(Archive("out.zip").entries.size(), 2u);
}

TEST_F(KivanoZip, HostNamesAreTakenExactly) {
  const Bytes report = RandomBytes(900, 6);
  device_.Write("report.doc", report);
  device_.Write("a.txt", TextBytes(300, 7));
  device_.Write("A.TXT", TextBytes(400, 8));
  device_.Write("what?.txt", TextBytes(500, 9));
  device_.Write("tab\there", TextBytes(600, 10));
  const ZipRun run = Zip({"REPORT.DOC", "a.txt", "A.TXT", "what?.txt", "tab\there"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(device_.Read("report.doc"), report);
  const ZipArchive zip = Archive("REPORT.DOC");
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), 4u);
  EXPECT_EQ(zip.entries[0].data, device_.Read("a.txt"));
  EXPECT_EQ(zip.entries[1].name, "A.TXT");
  EXPECT_EQ(zip.entries[1].data, device_.Read("A.TXT"));
  EXPECT_EQ(zip.entries[2].name, "what?.txt");

  const ZipRun missing = Zip({"out.zip", "REPORT.doc"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("REPORT.doc <- REPORT.doc: CannotOpen"), std::string::npos);

  // A name that is no UTF-8 is never read as another file's ("\xEF\xBF\xBD" for the odd byte).
  device_.Write("out\xEF\xBF\xBD.zip", report);
  device_.Write("b\xEF\xBF\xBD.txt", report);
  EXPECT_EQ(Zip({"out\xFF.zip", "a.txt"}).status, 1);
  EXPECT_EQ(device_.Read("out\xEF\xBF\xBD.zip"), report);
  const ZipRun odd_input = Zip({"out.zip", "b\xFF.txt"});
  EXPECT_EQ(odd_input.status, 1);
  EXPECT_NE(odd_input.output.find(": CannotOpen"), std::string::npos) << odd_input.output;
}

TEST_F(KivanoZip, FileWhoseNameHoldsAnEqualsSign) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string entry;  // empty: the add fails
  };
  const Row rows[] = {
      {"after -- among the files", {"out.zip", "x.txt", "--", "a=b"}, "a=b"},
      {"after -- before the archive", {"--", "out.zip", "x.txt", "a=b"}, "a=b"},
      {"named", {"out.zip", "x.txt", "c=a=b"}, "c"},
      {"taken as NAME=FILE otherwise", {"out.zip", "x.txt", "a=b"}, ""},
  };
  const Bytes data = TextBytes(700, 11);
  device_.Write("a=b", data);
  device_.Write("x.txt", TextBytes(10, 12));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ZipRun run = Zip(row.args);
    const ZipArchive zip = Archive("out.zip");
    ASSERT_TRUE(zip.ok) << zip.error;
    if (row.entry.empty()) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.output.find("a <- b: CannotOpen"), std::string::npos) << run.output;
      EXPECT_EQ(zip.entries.size(), 1u);
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(zip.entries.size(), 2u);
    EXPECT_EQ(zip.entries[1].name, row.entry);
    EXPECT_EQ(zip.entries[1].data, data);
  }
}

TEST_F(KivanoZip, FifoIsCannotOpenAtOnce) {
  ASSERT_EQ(mkfifo(device_.Host("pipe").c_str(), 0644), 0);
  device_.Write("x.txt", TextBytes(1000, 13));
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const ZipRun run = Zip({"-j", threads, "out.zip", "pipe", "x.txt", "stored.gz=pipe"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("pipe <- pipe: CannotOpen"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("stored.gz <- pipe: CannotOpen"), std::string::npos) << run.output;
    EXPECT_EQ(Archive("out.zip").entries.size(), 1u);
  }
}

TEST_F(KivanoZip, FilesChangingOrUnreadableAndNamesLeavingTheFolderAreLeftOut) {
  struct Row {
    std::string argument;
    const char* result;
  };
  std::vector<Row> rows = {
      {"../up.txt=x.txt", "BadArgument"},
      {"/etc/x.txt=x.txt", "BadArgument"},
      {"C:\\x.txt=x.txt", "BadArgument"},
      {"a/../../x.txt=x.txt", "BadArgument"},
  };
  // The kernel's own files: a size of 0 with text behind it (grows while read), a size of one
  // page with a few bytes behind it (shrinks), and one whose first read fails.
  for (const char* path :
       {"/proc/self/status", "/sys/devices/system/cpu/online", "/proc/self/mem"}) {
    if (std::filesystem::exists(path)) rows.push_back({path, "CannotOpen"});
  }
  device_.Write("x.txt", TextBytes(1000, 14));
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> args = {"-j", threads, "out.zip", "x.txt"};
    for (const Row& row : rows) args.push_back(row.argument);
    const ZipRun run = Zip(args);
    EXPECT_EQ(run.status, 1);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.argument);
      const std::size_t equals = row.argument.find('=');
      const std::string name = equals == std::string::npos
                                   ? std::filesystem::path(row.argument).filename().string()
                                   : row.argument.substr(0, equals);
      const std::string file = equals == std::string::npos ? row.argument : "x.txt";
      EXPECT_NE(run.output.find(name + " <- " + file + ": " + row.result), std::string::npos)
          << run.output;
    }
    const ZipArchive zip = Archive("out.zip");
    ASSERT_TRUE(zip.ok) << zip.error;
    EXPECT_EQ(zip.entries.size(), 1u);
  }
}

TEST_F(KivanoZip, ThreadCountChangesNothingInTheArchive) {
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + (i % 4 == 0 ? ".gz" : ".txt");
    device_.Write(name, i == 5 ? ExecutableBytes(400000) : TextBytes(3000 * i, 20 + i));
    device_.HoldAccessTime(name);
    files.push_back(name);
  }
  std::vector<Bytes> archives;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-j", "1"}, {"-j2"}, {"-j", "5"}, {}}) {
    std::vector<std::string> args = options;
    args.push_back("out.zip");
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(Zip(args).status, 0);
    archives.push_back(device_.Read("out.zip"));
    EXPECT_TRUE(archives.back() == archives.front());
  }
  EXPECT_EQ(Zip({"-j", "0", "out.zip", "f1.txt"}).status, 2);
  const ZipRun help = Zip({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("MiB of compressed data waiting"), std::string::npos) << help.output;
}

// The new archive may take the path and then fail only in the folder's sync after the rename:
// the run fails, and says that the archive was replaced, not that it was left as it was. A
// folder that may be written but not read makes that sync fail alone (its descriptor for the
// sync cannot be opened), once root's power to read any folder is dropped.
TEST_F(KivanoZip, AFolderSyncFailingAfterTheRenameIsNoArchiveLeftAsItWas) {
  std::filesystem::create_directory(device_.Host("sub"));
  device_.Write("sub/x.txt", TextBytes(700, 18));
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing);
    std::filesystem::remove(device_.Host("sub/out.zip"));
    if (existing) device_.Write("sub/out.zip", RandomBytes(100, 19));
    ASSERT_EQ(chmod(device_.Host("sub").c_str(), 0333), 0);
    const ZipRun run = Zip({"sub/out.zip", "sub/x.txt"}, RLIM_INFINITY, [] {
      if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 ||
          prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0)
        _exit(125);
    });
    ASSERT_EQ(chmod(device_.Host("sub").c_str(), 0755), 0);
    if (run.status == 125) GTEST_SKIP() << "root's file access cannot be dropped here";
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.find("left as it was"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("could not be synced"), std::string::npos) << run.output;
    const ZipArchive zip = Archive("sub/out.zip");
    ASSERT_TRUE(zip.ok) << zip.error;
    EXPECT_EQ(zip.entries.size(), 1u);
  }
}

// Only a regular file, or nothing, is ever replaced by the archive: whatever else is at the path
// stays as it was, and the run fails.
TEST_F(KivanoZip, WhatIsNoRegularFileIsNeverReplaced) {
  struct Row {
    const char* what;
    std::function<bool(const std::string&)> make;  // false: this host cannot make one
  };
  const Row rows[] = {
      {"a FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0644) == 0; }},
      {"a device node", [](const std::string& at) { return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
      {"a link to a device node", [](const std::string& at) { return symlink("/dev/null", at.c_str()) == 0; }},
      {"a link to our standard output", [](const std::string& at) { return symlink("/proc/self/fd/1", at.c_str()) == 0; }},
      {"a link leading nowhere", [](const std::string& at) { return symlink("missing.zip", at.c_str()) == 0; }},
      {"a folder", [](const std::string& at) { return mkdir(at.c_str(), 0755) == 0; }},
  };
  device_.Write("x.txt", TextBytes(1000, 15));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string at = device_.Host("out.zip");
    std::filesystem::remove_all(at);
    if (!row.make(at)) continue;
    struct stat before {};
    ASSERT_EQ(lstat(at.c_str(), &before), 0);
    const ZipRun run = Zip({"out.zip", "x.txt"});
    EXPECT_EQ(run.status, 1) << run.output;
    struct stat after {};
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  std::filesystem::remove_all(device_.Host("out.zip"));
}

// A replaced archive keeps who may read it: its mode, and its owner where we may set it.
TEST_F(KivanoZip, ReplacedArchiveKeepsItsModeAndOwner) {
  device_.Write("x.txt", TextBytes(1000, 16));
  for (const mode_t mode : {0600, 0640, 0444, 0604}) {
    SCOPED_TRACE(mode);
    device_.Write("out.zip", RandomBytes(100, 17));
    const std::string at = device_.Host("out.zip");
    ASSERT_EQ(chmod(at.c_str(), mode), 0);
    const bool as_root = geteuid() == 0;
    if (as_root) {
      ASSERT_EQ(chown(at.c_str(), 4321, 4322), 0);
    }
    const ZipRun run = Zip({"out.zip", "x.txt"});
    // Without root a read-only archive cannot be replaced at all.
    if (!as_root && mode == 0444) continue;
    ASSERT_EQ(run.status, 0) << run.output;
    struct stat st {};
    ASSERT_EQ(stat(at.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (as_root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(Archive("out.zip").entries.size(), 1u);
  }
}

// Ended by a signal or killed, kivano-zip leaves no file behind and the old archive whole.
TEST_F(KivanoZip, EndedBySignalLeavesNothingBehind) {
  device_.Write("f", TextBytes(1 << 18, 18));
  std::vector<std::string> args = {"-j", "1", "out.zip"};
  for (int i = 0; i < 400; ++i) args.push_back("e" + std::to_string(i) + "=f");
  std::vector<char*> argv{const_cast<char*>(KIVANO_ZIP)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const Bytes old = RandomBytes(5000, 19);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    device_.Write("out.zip", old);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(device_.root().c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execv(KIVANO_ZIP, argv.data());
      _exit(127);
    }
    // Long enough to be writing entries: the whole run takes some seconds.
    usleep(300 * 1000);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(device_.Read("out.zip"), old);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(device_.root()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"f", "out.zip"}));
  }
}

// Another program appending to a source while its entries are added: the sharing probe must not
// let the kernel's lease-break signal end kivano-zip. The adds may fail (the file changed), the
// run may not die.
TEST_F(KivanoZip, AnotherProgramAppendingToASourceNeverEndsTheRun) {
  device_.Write("f", TextBytes(100, 20));
  const std::string f = device_.Host("f");
  const pid_t appender = fork();
  if (appender == 0) {
    for (;;) {
      // Opening for writing is what breaks a lease; the file stays small so the run stays quick.
      const int fd = open(f.c_str(), O_WRONLY | O_APPEND);
      if (fd >= 0) {
        if (lseek(fd, 0, SEEK_END) < 4096) (void)!write(fd, "x", 1);
        close(fd);
      }
    }
  }
  std::vector<std::string> args = {"-j", "1", "out.zip"};
  for (int i = 1; i <= 3000; ++i) args.push_back("e" + std::to_string(i) + "=f");
  // A few runs: one meets the signal about two times in three without the cure.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ZipRun run = Zip(args);
    EXPECT_LT(run.status, 128) << "ended by signal " << run.status - 128;
  }
  kill(appender, SIGKILL);
  waitpid(appender, nullptr, 0);
  EXPECT_TRUE(device_.Unfinished().empty());
}
