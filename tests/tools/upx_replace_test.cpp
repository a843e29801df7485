// The packer's rewrite beside the file: a user's file that looks like a temporary one is never
// touched, leftovers of a killed packer are recognised by the next run in the same folder (and
// only when nobody holds them), the owner and mode stay, and a failed write or sync discards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "tools/upx/checksum.h"
#include "tools/upx/packed_image.h"
#include "tools/upx/packer_job.h"
#include "tools/upx/replace_file.h"
#include "upx_test_support.h"

namespace {

const Text kFile = u"\\My Documents\\a.exe";

std::set<std::string> Names(const std::string& host_folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The names in the folder that the packer's pattern covers.
std::set<std::string> TempNames(const std::string& host_folder) {
  std::set<std::string> names;
  for (const std::string& name : Names(host_folder))
    if (name.starts_with(".~upx-")) names.insert(name);
  return names;
}

// What a packer killed halfway through writing b.exe's new form leaves beside it.
std::string LeaveALeftover(const TempDevice& device) {
  WriteHostFile(device.Host(u"\\My Documents\\b.exe"), SampleElf());
  const int status = RunToEnd({KIVANO_UPX_EXE, "-9", "\\My Documents\\b.exe"},
                              {"KIVANO_ROOT=" + device.Root(), "KIVANO_UPX_STOP_AT_STEP=" +
                                                                   std::to_string(static_cast<unsigned>(PackerStep::HalfWritten))});
  EXPECT_TRUE(WIFSIGNALED(status));
  const auto left = TempNames(device.Host(u"\\My Documents"));
  EXPECT_EQ(left.size(), 1u);
  return left.empty() ? "" : *left.begin();
}

TEST(PackerRewrite, NeverTouchesAUsersFileThatLooksTemporary) {
  TempDevice device;
  const std::string folder = device.Host(u"\\My Documents");
  const std::string crc_name = [] {  // the name the packer once used for a.exe's temporary file
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(Crc32({reinterpret_cast<const std::uint8_t*>("a.exe"), 5})));
    return std::string(".~upx-") + hex + ".tmp";
  }();
  const std::string leftover = LeaveALeftover(device);
  ASSERT_FALSE(leftover.empty());
  // A copy of a real leftover made elsewhere and moved back over it: the name no longer matches the
  // file's identity. The copy is made while the leftover still exists, so it cannot be given the
  // leftover's freed inode number.
  const Bytes leftover_bytes = ReadHostFile(folder + "/" + leftover);
  WriteHostFile(device.Root() + "/copy", leftover_bytes);
  std::filesystem::rename(device.Root() + "/copy", folder + "/" + leftover);
  const Bytes user = {'m', 'i', 'n', 'e'};
  const std::vector<std::string> user_files = {crc_name, leftover, ".~upx-0123456789abcdef01234567.tmp",
                                               ".~upx-0123456789abcdef.new"};
  for (const std::string& name : user_files)
    if (name != leftover) WriteHostFile(folder + "/" + name, user);

  WriteHostFile(device.Host(kFile), SampleElf());
  EXPECT_EQ(RunPackerJob({u"-9", kFile}, PackerKnobs{}).exit_code, kPackerDone);
  for (const std::string& name : user_files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::exists(folder + "/" + name));
    EXPECT_EQ(ReadHostFile(folder + "/" + name), name == leftover ? leftover_bytes : user);
  }
}

TEST(PackerRewrite, NextRunInTheFolderRemovesLeftoversNobodyHolds) {
  const struct {
    const char* name;
    bool held;  // a running packer holds its temporary file locked
  } cases[] = {{"left by a killed packer", false}, {"held by a running packer", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    const std::string folder = device.Host(u"\\My Documents");
    const std::string leftover = LeaveALeftover(device);
    ASSERT_FALSE(leftover.empty());
    const int holder = open((folder + "/" + leftover).c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    if (c.held) {
      ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }

    WriteHostFile(device.Host(kFile), SampleElf());  // another file in the same folder
    EXPECT_EQ(RunPackerJob({u"-1", kFile}, PackerKnobs{}).exit_code, kPackerDone);
    EXPECT_EQ(std::filesystem::exists(folder + "/" + leftover), c.held);
    std::set<std::string> expected = {"a.exe", "b.exe"};
    if (c.held) expected.insert(leftover);
    EXPECT_EQ(Names(folder), expected);
    close(holder);
  }
}

TEST(PackerRewrite, KeepsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TempDevice device;
  const std::string host = device.Host(kFile);
  WriteHostFile(host, SampleElf());
  ASSERT_EQ(chown(host.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(host.c_str(), 0741), 0);
  for (const Text option : {u"-9", u"-d"}) {
    SCOPED_TRACE(ToUtf8(option));
    ASSERT_EQ(RunPackerJob({option, kFile}, PackerKnobs{}).exit_code, kPackerDone);
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0741u);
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

// Each operation of the rewrite failing in turn, as a failing disk would make it: the file stays
// the original and nothing of ours is left, except that once the rename is done a failed folder
// sync is reported, with the new form in place.
TEST(PackerRewrite, AFailedStepDiscardsOrIsReported) {
  const Bytes elf = SampleElf();
  const Bytes packed = PackProgram(elf, PackLevel::Fast).image;
  const struct {
    const char* operation;
    unsigned nth;
    int exit_code;
    bool replaced;
    const char* message;
  } cases[] = {
      {"create", 1, kPackerFailed, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"write", 1, kPackerFailed, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"write", 2, kPackerFailed, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"fsync", 1, kPackerFailed, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"rename", 1, kPackerFailed, false, "error: cannot write \\My Documents\\a.exe; left unchanged"},
      {"fsync-folder", 1, kPackerFailed, true,
       "error: \\My Documents\\a.exe was rewritten but its folder could not be synced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
    TempDevice device;
    WriteHostFile(device.Host(kFile), elf);
    FailReplaceOperationForTesting(c.operation, c.nth);
    const PackerJobResult result = RunPackerJob({u"-1", kFile}, PackerKnobs{});
    FailReplaceOperationForTesting("", 0);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.messages.back(), c.message);
    EXPECT_TRUE(ReadHostFile(device.Host(kFile)) == (c.replaced ? packed : elf));
    EXPECT_EQ(Names(device.Host(u"\\My Documents")), std::set<std::string>{"a.exe"});
  }
}

}  // namespace
