// The run's own files in the work folder: temporary names within the phone's path limit, a copy
// killed halfway that never shows under the original's name, the leftovers the next run clears,
// and a clean-up that removes only what the run made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "platform/device.h"
#include "platform/fs.h"
#include "platform/host_ops.h"
#include "platform/replace.h"
#include "run/backup.h"
#include "run/work_files.h"
#include "tests/run/run_device.h"

namespace {

namespace fs = std::filesystem;

const Text kWork = u"\\Program Files\\Kivano\\Temp";

TEST(TemporaryPath, FitsThePhonesLimitAndIsMarkedWhereThereIsRoom) {
  const struct {
    std::size_t room;  // characters left for the name within 259
    std::size_t name_length;
    bool marked;
  } cases[] = {
      {200, 20, true}, {21, 20, true}, {20, 20, true}, {19, 19, true}, {6, 6, true},
      {5, 5, true},    {4, 4, false},  {1, 1, false},  {0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    const Text folder = u"\\" + Text(kMaxPath - 1 - c.room - 2, u'f');  // a backslash before, one after
    const Text path = TemporaryPath(folder);
    if (c.name_length == 0) {
      EXPECT_EQ(path, u"");
      continue;
    }
    ASSERT_TRUE(path.starts_with(folder + u"\\"));
    const Text name = path.substr(folder.size() + 1);
    EXPECT_LE(path.size(), kMaxPath - 1);
    EXPECT_EQ(name.size(), c.name_length);
    EXPECT_EQ(IsTemporaryName(name), c.marked);
    EXPECT_TRUE(IsDeviceName(name));
  }
  EXPECT_NE(TemporaryPath(kWork), TemporaryPath(kWork)) << "names nobody can guess";
}

TEST(TemporaryPath, OnlyItsOwnNamesAreTakenForLeftovers) {
  const struct {
    const char16_t* name;
    bool temporary;
  } cases[] = {
      {u".kv~0123456789abcdef", true}, {u".kv~a", true},       {u".kv~", false},    {u".kv~0123g", false},
      {u".KV~0123", false},           {u".kv~01.exe", false}, {u"a.exe", false},  {u"x.kv~00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary);
  }
}

// A run killed while it copies, as by a power cut or the task manager: here the disk's size
// limit ends the copying process itself in the middle of a write. The copy being made has no name
// at all, or, where the file system has no nameless files, a hidden one the next run clears.
TEST(WorkFolder, CopyKilledHalfwayLeavesNothingUnderTheOriginalsNameAndTheNextRunClearsIt) {
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless" : "named");
    RunDevice device;
    const std::string original = PackableBytes(300000, 1);
    device.Write(u"\\Storage\\a.exe", original);
    device.Write(u"\\Storage\\b.exe", "whole");
    ASSERT_EQ(PrepareWorkFolder(kWork), kWork);
    const std::vector<RunRow> rows = {{u"b.exe", u"\\Storage\\b.exe"}, {u"a.exe", u"\\Storage\\a.exe"}};

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_DFL);
      SetNamelessFilesForTesting(nameless);
      const rlimit limit{100000, 100000};
      setrlimit(RLIMIT_FSIZE, &limit);
      CopyToWorkFolder(rows, kWork);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not cut short";

    // Under a row's name only whole copies.
    std::vector<std::string> names = device.List(kWork);
    ASSERT_EQ(names.size(), nameless ? 1u : 2u);
    EXPECT_EQ(names.back(), "b.exe");
    EXPECT_EQ(device.Read(kWork + u"\\b.exe"), "whole");
    if (!nameless) {
      EXPECT_TRUE(IsReplacementName(names[0])) << names[0];
      EXPECT_LT(device.Read(kWork + u"\\" + FromUtf8(names[0])).size(), original.size());
    }

    // The next run takes the hidden file for the leftover it is; the whole copy stays.
    EXPECT_EQ(PrepareWorkFolder(kWork), kWork + u"1");
    EXPECT_EQ(device.List(kWork), std::vector<std::string>{"b.exe"});
    // Once nothing but leftovers was there, the folder serves again.
    device.Write(kWork + u"1\\.kv~00ff", "cut short");
    EXPECT_EQ(PrepareWorkFolder(kWork + u"1"), kWork + u"1");
    EXPECT_TRUE(device.List(kWork + u"1").empty());
  }
}

// Another program rewrites an original, a block at a time, all the while the run copies it: the
// copy would match neither version, so there is none, and the file is named as not backed up.
TEST(WorkFolder, AnOriginalRewrittenDuringItsCopyHasNoCopy) {
  // Writes the next block of a new version of the original whenever the copy has written one.
  class Rewriter : public HostOpObserver {
   public:
    explicit Rewriter(std::string host) : host_(std::move(host)) { SetHostOpObserverForTesting(this); }
    ~Rewriter() override { SetHostOpObserverForTesting(nullptr); }
    int Allow(const HostOp&) override { return 0; }
    void Done(const HostOp& op) override {
      if (op.kind != HostOpKind::Write) return;
      const std::string block(4096, 'x');
      const int fd = open(host_.c_str(), O_WRONLY);
      EXPECT_EQ(pwrite(fd, block.data(), block.size(), static_cast<off_t>(block.size() * (blocks_++ % 64))), 4096);
      close(fd);
    }

   private:
    std::string host_;
    int blocks_ = 0;
  };
  RunDevice device;
  device.Write(u"\\Storage\\a.exe", PackableBytes(256 * 1024, 1));
  ASSERT_EQ(PrepareWorkFolder(kWork), kWork);
  std::vector<BackupCopy> copies;
  {
    const Rewriter rewriter(device.Host(u"\\Storage\\a.exe"));
    copies = CopyToWorkFolder({{u"a.exe", u"\\Storage\\a.exe"}}, kWork);
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].state, CopyState::Failed);
  EXPECT_TRUE(device.List(kWork).empty());
}

TEST(WorkFolder, CleanUpRemovesOnlyWhatTheRunMadeAndStillFinds) {
  const struct {
    const char* name;
    std::function<void(RunDevice&)> meanwhile;  // after the copies were made
    std::vector<std::string> left;              // in the work folder afterwards
  } cases[] = {
      {"nothing else", [](RunDevice&) {}, {}},
      {"the user's archive beside the copies",
       [](RunDevice& d) { d.Write(kWork + u"\\backup.zip", "archive"); },
       {"backup.zip"}},
      {"a copy's name taken by another file",
       [](RunDevice& d) {
         d.Write(kWork + u"\\other", "someone else's");
         fs::rename(d.Host(kWork + u"\\other"), d.Host(kWork + u"\\a.exe"));
       },
       {"a.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDevice device;
    device.Write(u"\\Storage\\a.exe", "original a");
    device.Write(u"\\Storage\\b.exe", "original b");
    ASSERT_EQ(PrepareWorkFolder(kWork), kWork);
    const std::vector<BackupCopy> copies =
        CopyToWorkFolder({{u"a.exe", u"\\Storage\\a.exe"}, {u"b.exe", u"\\Storage\\b.exe"}}, kWork);
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(copies[1].state, CopyState::Made);
    c.meanwhile(device);
    RemoveWorkFolder(kWork, copies);
    EXPECT_EQ(device.Exists(kWork), !c.left.empty());
    EXPECT_EQ(device.List(kWork), c.left);
  }
}

}  // namespace
