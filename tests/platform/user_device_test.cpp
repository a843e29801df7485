// The installed program's per-user device: where the installation and the user's folder are,
// the first start's layout, later starts that keep the user's files and update only the copies
// the record names, and a power cut at every change of a first start and of an update.
#include "platform/user_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/device.h"
#include "tests/support/power_cut.h"
#include "tests/support/temp_device.h"

namespace fs = std::filesystem;

namespace {

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteHost(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, perms);
}

// Sets an environment variable for one scope, or unsets it (null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// An installation (its stand-ins and a sample program to copy) and a device to lay out.
class UserDevice : public testing::Test {
 protected:
  void SetUp() override {
    installed_ = fs::path(device_.root() + "-installed");
    WriteHost(installed_ / "packer", std::string(5000, 'p'), fs::perms(0755));
    WriteHost(installed_ / "kit", std::string(3000, 'k'));
    WriteHost(installed_ / "sample", std::string(2000, 's'), fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(installed_); }

  DeviceLayout Layout(const std::string& version = "Test 1") const {
    DeviceLayout layout;
    layout.folders = {u"\\Program Files", u"\\Program Files\\P", u"\\Windows", u"\\Storage",
                      u"\\Storage\\Samples"};
    layout.files = {{(installed_ / "packer").string(), u"\\Program Files\\P\\packer.exe", true},
                    {(installed_ / "kit").string(), u"\\Windows\\kit.dll", true},
                    {(installed_ / "sample").string(), u"\\Storage\\Samples\\s.exe", false},
                    {(installed_ / "absent").string(), u"\\Storage\\Samples\\absent.exe", false}};
    layout.record = u"\\Program Files\\P\\installed.txt";
    layout.version = version;
    return layout;
  }
  fs::path Host(const char* relative) const { return fs::path(device_.root()) / relative; }

  TempDevice device_;
  fs::path installed_;
};

}  // namespace

TEST(InstalledFiles, FoundOnlyBesideABinFolder) {
  const fs::path prefix = fs::temp_directory_path() / ("kivano-prefix-" + std::to_string(getpid()));
  WriteHost(prefix / "bin" / "tool", "x", fs::perms(0755));
  WriteHost(prefix / "libexec" / "kivano" / "upx.exe", "x", fs::perms(0755));
  WriteHost(prefix / "other" / "tool", "x", fs::perms(0755));
  WriteHost(prefix / "libexec" / "tool", "x", fs::perms(0755));
  const struct {
    const char* program;
    const char* relative;
    bool found;
  } cases[] = {
      {"bin/tool", "libexec/kivano", true},
      {"bin/../bin/tool", "libexec/kivano", true},
      {"bin/tool", "lib/kivano", false},         // no such folder beside it
      {"other/tool", "libexec/kivano", false},   // not in a bin folder: the build tree's
      {"libexec/tool", "libexec/kivano", false},
      {"bin/missing", "libexec/kivano", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.relative);
    const auto folder = InstalledFilesFolder((prefix / c.program).string(), c.relative);
    EXPECT_EQ(folder.has_value(), c.found);
    if (folder) {
      EXPECT_EQ(fs::path(*folder), fs::canonical(prefix / c.relative));
    }
  }
  fs::remove_all(prefix);
}

TEST(UserData, FolderFollowsTheBaseDirectoryRules) {
  const struct {
    const char* data_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/kivano"},
      {"relative/data", "/home/u", "/home/u/.local/share/kivano"},  // only absolute paths count
      {"", "/home/u/", "/home/u/.local/share/kivano"},
      {nullptr, "/home/u", "/home/u/.local/share/kivano"},
      {nullptr, "/", "/.local/share/kivano"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv data("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserDataFolder("kivano").value_or("none"), c.expected);
  }
  // Without HOME the password database gives the home.
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  const auto folder = UserDataFolder("kivano");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->ends_with("/.local/share/kivano")) << *folder;
}

TEST_F(UserDevice, UserFolderIsMadePrivateAndMustBeTheUsersAlone) {
  const fs::path root = fs::path(device_.root()) / "data" / "share" / "kivano";
  EXPECT_EQ(MakeUserFolder(root.string()), std::nullopt);
  for (const fs::path& made : {root.parent_path().parent_path(), root.parent_path(), root}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0700)) << made;
  }
  EXPECT_EQ(MakeUserFolder(root.string()), std::nullopt);  // a second start finds it

  EXPECT_NE(MakeUserFolder("relative/kivano"), std::nullopt);
  WriteHost(root / "file", "x");
  EXPECT_NE(MakeUserFolder((root / "file").string()), std::nullopt);
  fs::permissions(root, fs::perms(0770));
  EXPECT_NE(MakeUserFolder(root.string()), std::nullopt) << "others may write to it";
  fs::permissions(root, fs::perms(0700));
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    const auto refused = MakeUserFolder(root.string());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("another user"), std::string::npos) << *refused;
  }
}

TEST_F(UserDevice, FirstStartLaysOutTheDeviceAndLaterStartsKeepTheUsersFiles) {
  EXPECT_EQ(ApplyDeviceLayout(Layout()), std::vector<std::string>{});
  EXPECT_EQ(ReadHost(Host("Program Files/P/packer.exe")), std::string(5000, 'p'));
  EXPECT_EQ(ReadHost(Host("Windows/kit.dll")), std::string(3000, 'k'));
  EXPECT_EQ(ReadHost(Host("Storage/Samples/s.exe")), std::string(2000, 's'));
  EXPECT_FALSE(fs::exists(Host("Storage/Samples/absent.exe")));
  // Executables stay executable; the rest do not become so.
  EXPECT_NE(fs::status(Host("Program Files/P/packer.exe")).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(fs::status(Host("Storage/Samples/s.exe")).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(Host("Windows/kit.dll")).permissions() & fs::perms::owner_exec, fs::perms::none);
  const std::string record = ReadHost(Host("Program Files/P/installed.txt"));
  EXPECT_NE(record.find("Test 1"), std::string::npos) << record;
  EXPECT_NE(record.find("\\Program Files\\P\\packer.exe"), std::string::npos) << record;
  EXPECT_EQ(record.find("s.exe"), std::string::npos) << "samples are the user's from the start";

  // The user adds a file, packs the sample, deletes nothing of ours: a second start keeps all.
  WriteHost(Host("Storage/mine.exe"), "my own");
  WriteHost(Host("Storage/Samples/s.exe"), "packed sample");
  fs::remove(Host("Storage/Samples/absent.exe"));
  const auto record_time = fs::last_write_time(Host("Program Files/P/installed.txt"));
  EXPECT_EQ(ApplyDeviceLayout(Layout()), std::vector<std::string>{});
  EXPECT_EQ(ReadHost(Host("Storage/mine.exe")), "my own");
  EXPECT_EQ(ReadHost(Host("Storage/Samples/s.exe")), "packed sample");
  EXPECT_EQ(fs::last_write_time(Host("Program Files/P/installed.txt")), record_time)
      << "nothing changed, nothing written";

  // A deleted sample stays deleted; a deleted stand-in comes back.
  fs::remove(Host("Storage/Samples/s.exe"));
  fs::remove(Host("Windows/kit.dll"));
  EXPECT_EQ(ApplyDeviceLayout(Layout()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Host("Storage/Samples/s.exe")));
  EXPECT_EQ(ReadHost(Host("Windows/kit.dll")), std::string(3000, 'k'));
}

TEST_F(UserDevice, ALaterVersionUpdatesOnlyTheCopiesItMade) {
  ASSERT_EQ(ApplyDeviceLayout(Layout()), std::vector<std::string>{});
  // The user put a packer of their own in place of ours; then a new version is installed.
  WriteHost(Host("Program Files/P/packer.exe"), "the user's own packer", fs::perms(0700));
  WriteHost(installed_ / "packer", std::string(6000, 'P'), fs::perms(0755));
  WriteHost(installed_ / "kit", std::string(4000, 'K'));
  WriteHost(installed_ / "sample", std::string(2500, 'S'), fs::perms(0755));
  fs::permissions(Host("Windows/kit.dll"), fs::perms(0640));

  const auto notes = ApplyDeviceLayout(Layout("Test 2"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("kept your own \\Program Files\\P\\packer.exe"), std::string::npos) << notes[0];
  EXPECT_EQ(ReadHost(Host("Program Files/P/packer.exe")), "the user's own packer");
  EXPECT_EQ(ReadHost(Host("Windows/kit.dll")), std::string(4000, 'K'));
  EXPECT_EQ(fs::status(Host("Windows/kit.dll")).permissions(), fs::perms(0640)) << "the mode it had";
  EXPECT_EQ(ReadHost(Host("Storage/Samples/s.exe")), std::string(2000, 's')) << "samples are never updated";
  const std::string record = ReadHost(Host("Program Files/P/installed.txt"));
  EXPECT_NE(record.find("Test 2"), std::string::npos);
  EXPECT_EQ(record.find("packer.exe"), std::string::npos) << "the user's packer is not ours\n" << record;

  // Later versions leave the user's packer alone too, even after it is changed back.
  WriteHost(installed_ / "packer", std::string(7000, 'q'), fs::perms(0755));
  EXPECT_EQ(ApplyDeviceLayout(Layout("Test 3")).size(), 1u);
  EXPECT_EQ(ReadHost(Host("Program Files/P/packer.exe")), "the user's own packer");
}

TEST_F(UserDevice, WhatIsNotAFileOfOursIsNeverReplaced) {
  // A new device whose names are taken already: a file, a folder, a link out of the device.
  WriteHost(Host("Storage/Samples/s.exe"), "the user's");
  fs::create_directories(Host("Windows/kit.dll"));
  fs::create_directories(Host("Program Files/P"));
  const fs::path outside = fs::path(device_.root() + "-outside");
  WriteHost(outside, "outside");
  fs::create_symlink(outside, Host("Program Files/P/packer.exe"));
  const auto notes = ApplyDeviceLayout(Layout());
  EXPECT_EQ(notes.size(), 2u);  // the folder and the link; a sample is simply the user's
  EXPECT_EQ(ReadHost(Host("Storage/Samples/s.exe")), "the user's");
  EXPECT_TRUE(fs::is_directory(Host("Windows/kit.dll")));
  EXPECT_EQ(ReadHost(outside), "outside");
  EXPECT_TRUE(fs::is_symlink(Host("Program Files/P/packer.exe")));

  // A record somebody else wrote is not read as ours, nor replaced.
  fs::remove(Host("Program Files/P/packer.exe"));
  WriteHost(Host("Program Files/P/installed.txt"), "my notes\n");
  const auto later = ApplyDeviceLayout(Layout());
  ASSERT_EQ(later.size(), 2u);
  EXPECT_NE(later[1].find("installed.txt alone"), std::string::npos) << later[1];
  EXPECT_EQ(ReadHost(Host("Program Files/P/installed.txt")), "my notes\n");
  fs::remove(outside);
}

// A power cut at every change of a first start and of an update: what the storage comes back
// with holds every file whole or not at all, the user's file as it was, and the next start
// finishes the job.
TEST_F(UserDevice, APowerCutAnywhereLeavesWholeFilesAndTheNextStartFinishes) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "first start");
    const std::string old_packer(5000, 'p'), new_packer(6000, 'P');
    auto prepare = [&](const TempDevice& device) {
      WriteHost(installed_ / "packer", old_packer, fs::perms(0755));
      if (update) {
        ASSERT_EQ(ApplyDeviceLayout(Layout()), std::vector<std::string>{});
      }
      WriteHost(fs::path(device.root()) / "Storage" / "mine.exe", "my own");
      WriteHost(installed_ / "packer", update ? new_packer : old_packer, fs::perms(0755));
    };
    std::size_t changes = 0;
    {
      TempDevice device;
      prepare(device);
      PowerCut count(device.root(), PowerCut::kNever);
      ASSERT_EQ(ApplyDeviceLayout(Layout()), std::vector<std::string>{});
      changes = count.changes();
    }
    ASSERT_GT(changes, 10u);
    for (std::size_t cut = 0; cut < changes; ++cut) {
      // Everything unsynced lost at one cut, kept at the next, and a mix at every fourth.
      for (const std::uint32_t seed : {0u, 1u, 2u}) {
        if (seed == 2 ? cut % 4 != 0 : seed != cut % 2) continue;
        SCOPED_TRACE("cut at " + std::to_string(cut) + ", seed " + std::to_string(seed));
        TempDevice image;
        TempDevice device;  // the current device from here
        prepare(device);
        {
          PowerCut power(device.root(), cut);
          ApplyDeviceLayout(Layout());
          power.Materialise(image.root(), seed);
        }
        {
          const fs::path root(image.root());
          EXPECT_EQ(ReadHost(root / "Storage" / "mine.exe"), "my own");
          const fs::path packer = root / "Program Files" / "P" / "packer.exe";
          if (fs::exists(packer)) {
            const std::string bytes = ReadHost(packer);
            EXPECT_TRUE(bytes == new_packer || bytes == old_packer) << bytes.size() << " bytes";
          } else {
            EXPECT_FALSE(update) << "the old packer vanished";
          }
          for (const char* file : {"Windows/kit.dll", "Storage/Samples/s.exe"}) {
            if (fs::exists(root / file)) {
              EXPECT_EQ(fs::file_size(root / file), file[0] == 'W' ? 3000u : 2000u) << file;
            }
          }
          // The next start, on what came back, ends with the whole device.
          SetDeviceRoot(image.root());
          EXPECT_EQ(ApplyDeviceLayout(Layout()), std::vector<std::string>{});
          EXPECT_EQ(ReadHost(packer), update ? new_packer : old_packer);
          EXPECT_EQ(ReadHost(root / "Windows" / "kit.dll"), std::string(3000, 'k'));
        }
        SetDeviceRoot(device.root());
      }
    }
  }
}
