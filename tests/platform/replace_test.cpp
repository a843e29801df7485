// Replacing a file: a failure at any change leaves the old file whole and nothing of ours
// behind; only Commit gives the path the new file; a folder sync, asked for or part of a
// rename, reports its failure.
#include "platform/replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
  if (!replacement.Begin(path, ".t")) return false;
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
    const ReplaceResult result = replacement.Begin(c.path, ".t");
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
    ASSERT_TRUE(replacement.Begin(path, ".t"));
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
    ASSERT_TRUE(replacement.Begin(path, ".t"));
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
