// Replacing a file: a failure at any change leaves the old file whole and nothing of ours
// behind; only Commit gives the path the new file, and only while the file is as it was read;
// what the new file keeps; the leftovers of a killed replacement; a copy of a file being written;
// a folder sync, asked for or part of a rename, reports its failure.
#include "platform/replace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/host_ops.h"
#include "tests/support/temp_device.h"

namespace {

// Refuses the change numbered `refused` (from 0) with EIO, every change of one kind, and, with
// `no_unnamed`, every unnamed file as a file system without them does.
class Refuser : public HostOpObserver {
 public:
  explicit Refuser(std::size_t refused, int kind = -1, bool no_unnamed = false)
      : refused_(refused), kind_(kind), no_unnamed_(no_unnamed) {
    SetHostOpObserverForTesting(this);
  }
  ~Refuser() override { SetHostOpObserverForTesting(nullptr); }
  int Allow(const HostOp& op) override {
    if (no_unnamed_ && op.kind == HostOpKind::Create && std::string(op.name) == ".") return EOPNOTSUPP;
    if (kind_ >= 0) return static_cast<int>(op.kind) == kind_ ? EIO : 0;
    return seen_++ == refused_ ? EIO : 0;
  }
  void Done(const HostOp&) override {}
  std::size_t seen() const { return seen_; }

 private:
  std::size_t refused_;
  int kind_;
  bool no_unnamed_;
  std::size_t seen_ = 0;
};

std::vector<std::string> Names(const TempDevice& device) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(device.root()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Replace(const Text& path, const std::string& bytes, bool commit) {
  FileReplacement replacement;
  if (!replacement.Begin(path)) return false;
  if (replacement.file().Write(bytes.data(), bytes.size()) != bytes.size()) return false;
  return commit && replacement.Commit();
}

}  // namespace

TEST(FileReplacement, AFailedChangeAtEveryStepKeepsTheOldFile) {
  const std::string fresh(10000, 'n');
  for (const bool no_unnamed : {false, true}) {
    SCOPED_TRACE(no_unnamed ? "with a hidden name" : "unnamed");
    std::size_t steps = 0;
    {
      TempDevice device;
      const Text path = device.Write(u"\\a.bin", "old");
      Refuser count(static_cast<std::size_t>(-1), -1, no_unnamed);
      ASSERT_TRUE(Replace(path, fresh, true));
      steps = count.seen();
    }
    ASSERT_GE(steps, 5u);  // create, write, sync, (name,) rename, folder sync
    for (std::size_t refused = 0; refused < steps; ++refused) {
      SCOPED_TRACE(refused);
      TempDevice device;
      const Text path = device.Write(u"\\a.bin", "old");
      bool committed;
      {
        Refuser refuse(refused, -1, no_unnamed);
        committed = Replace(path, fresh, true);
      }
      // Only the last step, the folder sync, fails after the new file took the path.
      EXPECT_FALSE(committed);
      EXPECT_TRUE(device.Read(path) == (refused + 1 == steps ? fresh : "old"));
      EXPECT_EQ(Names(device), std::vector<std::string>{"a.bin"});
    }
  }
}

TEST(FileReplacement, OnlyCommitReplaces) {
  TempDevice device;
  const Text path = device.Write(u"\\a.bin", "old");
  EXPECT_FALSE(Replace(path, "new", false));
  EXPECT_EQ(device.Read(path), "old");
  EXPECT_EQ(Names(device), std::vector<std::string>{"a.bin"});
  EXPECT_TRUE(Replace(path, "new", true));
  EXPECT_EQ(device.Read(path), "new");
  EXPECT_TRUE(Replace(u"\\b.bin", "born", true));
  EXPECT_EQ(device.Read(u"\\b.bin"), "born");
}

// A link leading to a file inside the device has that file replaced, beside it; the link stays.
TEST(FileReplacement, ALinkHasItsFileReplaced) {
  TempDevice device;
  device.Write(u"\\Real\\a.zip", "old");
  std::filesystem::create_symlink("Real/a.zip", device.Host(u"\\link.zip"));
  EXPECT_TRUE(Replace(u"\\link.zip", "new", true));
  EXPECT_TRUE(std::filesystem::is_symlink(device.Host(u"\\link.zip")));
  EXPECT_EQ(device.Read(u"\\Real\\a.zip"), "new");
  EXPECT_EQ(Names(device), (std::vector<std::string>{"Real", "link.zip"}));
}

// Every refusal says why as a value, and leaves what the path holds as it was.
TEST(FileReplacement, EveryRefusalSaysWhy) {
  TempDevice device;
  device.Write(u"\\held.bin", "held");
  device.MakeFolder(u"\\folder");
  ASSERT_EQ(mkfifo(device.Host(u"\\pipe").c_str(), 0666), 0);
  std::filesystem::create_symlink("/", device.Host(u"\\out"));
  File holder;
  ASSERT_TRUE(holder.Open(u"\\held.bin", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  struct Case {
    const char16_t* path;
    ReplaceError error;
  };
  const Case cases[] = {
      {u"\\", ReplaceError::NotFound},
      {u"\\missing\\a.bin", ReplaceError::NotFound},
      {u"\\folder", ReplaceError::NotAFile},
      {u"\\pipe", ReplaceError::NotAFile},
      {u"\\out", ReplaceError::NotAFile},
      {u"\\held.bin", ReplaceError::InUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    FileReplacement replacement;
    const ReplaceResult result = replacement.Begin(c.path);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, c.error);
  }
  EXPECT_EQ(device.Read(u"\\held.bin"), "held");
  EXPECT_EQ(Names(device), (std::vector<std::string>{"folder", "held.bin", "out", "pipe"}));
  FileReplacement never_begun;
  EXPECT_EQ(never_begun.Commit().error, ReplaceError::NotBegun);
}

// A commit finds the path changed since Begin, by a file put there or one put in its place:
// what is there now stays.
TEST(FileReplacement, ACommitOverWhatAppearedMeanwhileIsRefused) {
  TempDevice device;
  device.Write(u"\\a.bin", "old");
  for (const char16_t* path : {u"\\a.bin", u"\\b.bin"}) {
    SCOPED_TRACE(ToUtf8(path));
    FileReplacement replacement;
    ASSERT_TRUE(replacement.Begin(path));
    ASSERT_EQ(replacement.file().Write("new", 3), 3u);
    device.Write(u"\\other", "theirs");
    std::filesystem::rename(device.Host(u"\\other"), device.Host(path));
    EXPECT_EQ(replacement.Commit().error, ReplaceError::Changed);
    EXPECT_EQ(device.Read(path), "theirs");
  }
  EXPECT_EQ(Names(device), (std::vector<std::string>{"a.bin", "b.bin"}));
}

// A host call refused during a commit is reported with its reason; a refused sync of the folder
// after the rename is told apart, since the new file then holds the path.
TEST(FileReplacement, AFailedHostCallSaysWhich) {
  // Refuses with EIO the n-th change (from 0) of one kind.
  class NthOfKind : public HostOpObserver {
   public:
    NthOfKind(HostOpKind kind, int n) : kind_(kind), left_(n) { SetHostOpObserverForTesting(this); }
    ~NthOfKind() override { SetHostOpObserverForTesting(nullptr); }
    int Allow(const HostOp& op) override { return op.kind == kind_ && left_-- == 0 ? EIO : 0; }
    void Done(const HostOp&) override {}

   private:
    HostOpKind kind_;
    int left_;
  };
  struct Case {
    const char* name;
    HostOpKind kind;
    int n;
    ReplaceError error;
    const char* left;
  };
  const Case cases[] = {
      {"file sync", HostOpKind::Sync, 0, ReplaceError::HostFailure, "old"},
      {"rename", HostOpKind::Rename, 0, ReplaceError::HostFailure, "old"},
      {"folder sync", HostOpKind::Sync, 1, ReplaceError::NotSynced, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    const Text path = device.Write(u"\\a.bin", "old");
    FileReplacement replacement;
    ASSERT_TRUE(replacement.Begin(path));
    ASSERT_EQ(replacement.file().Write("new", 3), 3u);
    ReplaceResult result;
    {
      NthOfKind refuse(c.kind, c.n);
      result = replacement.Commit();
    }
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.host_error, EIO);
    EXPECT_EQ(device.Read(path), c.left);
    EXPECT_EQ(Names(device), std::vector<std::string>{"a.bin"});
  }
}

// Another program writes the file after it was read (our share modes bind only those who ask):
// the replacement gives way and its bytes stay. Untouched, the same replacement goes through.
TEST(FileReplacement, AFileWrittenSinceItWasReadIsNotReplaced) {
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "written meanwhile" : "untouched");
    TempDevice device;
    const Text path = device.Write(u"\\a.bin", "as read");
    File held;
    ASSERT_TRUE(held.Open(path, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting));
    const auto read_as = held.ChangeStamp();
    ASSERT_TRUE(read_as);
    FileReplacement replacement;
    ASSERT_TRUE(replacement.Begin(held, kKeepMode));
    replacement.RequireUnchangedSince(*read_as);
    ASSERT_EQ(replacement.file().Write("new", 3), 3u);
    if (written) {
      const int other = open(device.Host(path).c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(other, "THEIRS!", 7, 0), 7);
      close(other);
    }
    EXPECT_EQ(replacement.Commit().error, written ? ReplaceError::Changed : ReplaceError::None);
    EXPECT_EQ(device.Read(path), written ? "THEIRS!" : "new");
    EXPECT_EQ(Names(device), std::vector<std::string>{"a.bin"});
  }
}

// What the new file takes over, flag by flag; without a flag it is a new file like any other.
TEST(FileReplacement, KeepsWhatTheFlagsName) {
  TempDevice device;
  const Text path = device.Write(u"\\a.bin", "old");
  const std::string host = device.Host(path);
  const bool attributes = setxattr(host.c_str(), "user.note", "mine", 4, 0) == 0;
  const timespec old_times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), old_times, 0), 0);
  const mode_t fresh_mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  for (const unsigned keep : {static_cast<unsigned>(kKeepNothing), kKeepEverything}) {
    SCOPED_TRACE(keep);
    ASSERT_EQ(chmod(host.c_str(), 0741), 0);
    FileReplacement replacement;
    ASSERT_TRUE(replacement.Begin(path, keep));
    ASSERT_EQ(replacement.file().Write("new", 3), 3u);
    ASSERT_TRUE(replacement.Commit());
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, keep ? 0741u : fresh_mode);
    EXPECT_EQ(st.st_mtim.tv_sec == old_times[1].tv_sec, keep != kKeepNothing);
    char note[8] = {};
    if (attributes) {
      EXPECT_EQ(getxattr(host.c_str(), "user.note", note, sizeof note) == 4, keep != kKeepNothing);
    }
    if (!keep) {
      ASSERT_EQ(setxattr(host.c_str(), "user.note", "mine", 4, 0), attributes ? 0 : -1);
      ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), old_times, 0), 0);
    }
  }
}

// A replacement killed where the file system has no nameless files leaves its file under a name
// bound to that file. The next replacement in the folder removes it, unless a running one holds
// it; a file of the user's that only looks like one (a copy moved back over a leftover, a name of
// the form with a wrong check, a provisional name) is never touched.
TEST(FileReplacement, TheNextReplacementRemovesWhatAKilledOneLeft) {
  const auto killed_leftover = [](const TempDevice& device) {
    const pid_t child = fork();
    if (child == 0) {
      SetNamelessFilesForTesting(false);
      FileReplacement replacement;
      if (replacement.Begin(u"\\b.bin") && replacement.file().Write("half", 4) == 4) raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (const std::string& name : Names(device))
      if (IsReplacementName(name)) return name;
    return std::string();
  };
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by a running replacement" : "left by a killed one");
    TempDevice device;
    const std::string leftover = killed_leftover(device);
    ASSERT_FALSE(leftover.empty());
    const int holder = open((device.root() + "/" + leftover).c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    if (held) {
      ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }
    ASSERT_TRUE(Replace(u"\\a.bin", "new", true));
    const std::vector<std::string> left = held ? std::vector<std::string>{leftover, "a.bin"} : std::vector<std::string>{"a.bin"};
    EXPECT_EQ(Names(device), left);
    close(holder);
  }
  TempDevice device;
  const std::string leftover = killed_leftover(device);
  ASSERT_FALSE(leftover.empty());
  device.Write(u"\\copy", "mine");
  std::filesystem::rename(device.Host(u"\\copy"), device.root() + "/" + leftover);
  const std::vector<std::string> users = {leftover, ".~kv-0123456789abcdef01234567.tmp", ".~kv-0123456789abcdef.new"};
  for (const std::string& name : users) {
    if (name != leftover) device.Write(FromUtf8("\\" + name), "mine");
  }
  ASSERT_TRUE(Replace(u"\\a.bin", "new", true));
  for (const std::string& name : users) EXPECT_EQ(device.Read(FromUtf8("\\" + name)), "mine") << name;
}

// A source another program rewrites while it is copied: the copy holds one version or there is
// none, never a mix. Rewritten once, the copy is read again and holds the new version; rewritten
// at every chunk, the copy gives up and the target keeps what it held.
TEST(CopyThroughReplacement, ASourceWrittenDuringTheCopyNeverGivesAMix) {
  static constexpr std::size_t kSize = 1 << 20;
  // Rewrites the source in place, a whole version at a time, when the copy has written a chunk.
  class Rewriter : public HostOpObserver {
   public:
    Rewriter(std::string host, int times) : host_(std::move(host)), times_(times) { SetHostOpObserverForTesting(this); }
    ~Rewriter() override { SetHostOpObserverForTesting(nullptr); }
    int Allow(const HostOp&) override { return 0; }
    void Done(const HostOp& op) override {
      if (op.kind != HostOpKind::Write || times_-- <= 0) return;
      const std::string version(kSize, static_cast<char>('b' + version_++ % 20));
      const int fd = open(host_.c_str(), O_WRONLY);
      EXPECT_EQ(pwrite(fd, version.data(), version.size(), 0), static_cast<ssize_t>(version.size()));
      close(fd);
    }

   private:
    std::string host_;
    int times_;
    int version_ = 0;
  };
  const struct {
    const char* name;
    int rewrites;
    ReplaceError error;
    char copied;  // every byte of the copy, or 0: the target as it was
  } cases[] = {{"untouched", 0, ReplaceError::None, 'a'},
               {"rewritten once", 1, ReplaceError::None, 'b'},
               {"rewritten all the time", 1000, ReplaceError::Changed, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    const Text from = device.Write(u"\\a.exe", std::string(kSize, 'a'));
    const Text to = device.Write(u"\\copy.exe", "earlier copy");
    ReplaceResult result;
    {
      const Rewriter rewriter(device.Host(from), c.rewrites);
      result = CopyThroughReplacement(from, to, false);
    }
    EXPECT_EQ(result.error, c.error);
    EXPECT_TRUE(device.Read(to) == (c.copied ? std::string(kSize, c.copied) : "earlier copy"));
    EXPECT_EQ(Names(device), (std::vector<std::string>{"a.exe", "copy.exe"}));
  }
}

// A folder's names are pushed to the disk on request, and a failed sync is reported.
TEST(FlushFolder, SyncsTheFolderAndReportsFailure) {
  TempDevice device;
  device.MakeFolder(u"\\Work");
  EXPECT_TRUE(FlushFolder(u"\\Work\\"));
  EXPECT_TRUE(FlushFolder(u"\\"));
  EXPECT_FALSE(FlushFolder(u"\\Missing"));
  device.Write(u"\\file", "x");
  EXPECT_FALSE(FlushFolder(u"\\file"));
  Refuser no_sync(0, static_cast<int>(HostOpKind::Sync));
  EXPECT_FALSE(FlushFolder(u"\\Work"));
}

// A rename whose folder cannot be synced may be lost in a power cut: the caller must hear of it.
TEST(MoveFileReplace, AFailedFolderSyncIsReported) {
  TempDevice device;
  device.Write(u"\\from", "new");
  device.Write(u"\\to", "old");
  Refuser no_sync(0, static_cast<int>(HostOpKind::Sync));
  EXPECT_FALSE(MoveFileReplace(u"\\from", u"\\to"));
}
