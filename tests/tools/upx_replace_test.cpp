// The packer's rewrite beside the file: the owner, mode, access list and user attributes stay,
// and a failed write or sync discards the new form or, after the rename, is reported.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "platform/host_ops.h"
#include "tools/upx/packed_image.h"
#include "tools/upx/packer_job.h"
#include "upx_test_support.h"

namespace {

const Text kFile = u"\\My Documents\\a.exe";

std::set<std::string> Names(const std::string& host_folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(PackerRewrite, KeepsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TempDevice device;
  const std::string host = device.Host(kFile);
  WriteHostFile(host, SampleElf());
  ASSERT_EQ(chown(host.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(host.c_str(), 0754), 0);
  for (const Text option : {u"-9", u"-d"}) {
    SCOPED_TRACE(ToUtf8(option));
    ASSERT_EQ(RunPackerJob({option, kFile}, PackerKnobs{}).exit_code, kPackerDone);
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0754u);
  }
  EXPECT_EQ(ReadHostFile(host), SampleElf());
}

// An access list grants a user the mode does not name, and its mask stands in the group's bits:
// dropped, that user loses the file and the owning group gains the mask's rights. The user's
// own attributes go with the file too.
TEST(PackerRewrite, KeepsTheAccessListAndTheUsersAttributes) {
  TempDevice device;
  const std::string host = device.Host(kFile);
  WriteHostFile(host, SampleElf());
  ASSERT_EQ(chmod(host.c_str(), 0750), 0);
  // user::rwx user:1234:rwx group::r-x mask::rwx other::---, as the kernel stores it
  std::string access_list = {2, 0, 0, 0};
  const struct {
    std::uint16_t tag, perm;
    std::uint32_t id;
  } entries[] = {{0x01, 7, ~0u}, {0x02, 7, 1234}, {0x04, 5, ~0u}, {0x10, 7, ~0u}, {0x20, 0, ~0u}};
  for (const auto& e : entries) access_list.append(reinterpret_cast<const char*>(&e), sizeof e);
  const std::map<std::string, std::string> attributes = {{"system.posix_acl_access", access_list},
                                                         {"user.note", "mine"}};
  for (const auto& [name, value] : attributes)
    if (setxattr(host.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      GTEST_SKIP() << "no " << name << " on this file system";
  struct stat before {};
  ASSERT_EQ(stat(host.c_str(), &before), 0);
  for (const Text option : {u"-9", u"-d"}) {
    SCOPED_TRACE(ToUtf8(option));
    ASSERT_EQ(RunPackerJob({option, kFile}, PackerKnobs{}).exit_code, kPackerDone);
    for (const auto& [name, value] : attributes) {
      std::string now(256, '\0');
      const ssize_t size = getxattr(host.c_str(), name.c_str(), now.data(), now.size());
      now.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
      EXPECT_TRUE(now == value) << name;
    }
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
  }
  EXPECT_EQ(ReadHostFile(host), SampleElf());
}

// Each change of the rewrite failing in turn, as a failing disk would make it: the file stays the
// original and nothing of ours is left, except that once the rename is done a failed folder
// sync is reported, with the new form in place.
TEST(PackerRewrite, AFailedStepDiscardsOrIsReported) {
  // Refuses with EIO the n-th change (from 1) of one kind.
  class NthOfKind : public HostOpObserver {
   public:
    NthOfKind(HostOpKind kind, int n) : kind_(kind), left_(n) { SetHostOpObserverForTesting(this); }
    ~NthOfKind() override { SetHostOpObserverForTesting(nullptr); }
    int Allow(const HostOp& op) override { return op.kind == kind_ && --left_ == 0 ? EIO : 0; }
    void Done(const HostOp&) override {}

   private:
    HostOpKind kind_;
    int left_;
  };
  const Bytes elf = SampleElf();
  const Bytes packed = PackProgram(elf, PackLevel::Fast).image;
  const struct {
    const char* name;
    HostOpKind kind;
    int nth;
    bool replaced;
    const char* message;
  } cases[] = {
      {"create", HostOpKind::Create, 1, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"first write", HostOpKind::Write, 1, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"second write", HostOpKind::Write, 2, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"file sync", HostOpKind::Sync, 1, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"rename", HostOpKind::Rename, 1, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"folder sync", HostOpKind::Sync, 2, true,
       "error: \\My Documents\\a.exe was rewritten but its folder could not be synced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    WriteHostFile(device.Host(kFile), elf);
    PackerJobResult result;
    {
      const NthOfKind refuse(c.kind, c.nth);
      result = RunPackerJob({u"-1", kFile}, PackerKnobs{});
    }
    EXPECT_EQ(result.exit_code, kPackerFailed);
    EXPECT_EQ(result.messages.back(), c.message);
    EXPECT_TRUE(ReadHostFile(device.Host(kFile)) == (c.replaced ? packed : elf));
    EXPECT_EQ(Names(device.Host(u"\\My Documents")), std::set<std::string>{"a.exe"});
  }
}

}  // namespace
