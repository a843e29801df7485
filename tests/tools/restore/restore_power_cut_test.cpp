// A power cut at every change a restore makes, with several states the storage may come back in
// for each, with and without nameless temporary files: the backup archive stays whole (so every
// original can still be had from its entry, whose CRC checks), and each target is what it was
// before or the complete original, never a cut-short file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "tests/run/run_device.h"
#include "tests/support/power_cut.h"
#include "tests/tools/restore/restore_fixture.h"
#include "platform/replace.h"
#include "tools/restore/restore_run.h"

namespace {

namespace fs = std::filesystem;

// States checked per cut: all unsynced lost, all kept, and mixes.
constexpr std::uint32_t kOrderings = 5;

const Text kArchive = u"\\My Documents\\backup.zip";

std::optional<std::string> ReadIfThere(const std::string& host) {
  if (!fs::is_regular_file(host)) return std::nullopt;
  std::ifstream in(host, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string HostIn(const std::string& root, TextView device_path) {
  std::string host = ToUtf8(device_path);
  for (char& c : host)
    if (c == '\\') c = '/';
  return root + host;
}

struct Target {
  BackupRow row;
  bool present;  // its packed form is on the device before the restore; else it is missing
};

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {{u"\\Storage\\a.exe", PackableBytes(9000, 1), 4000}, true},
      {{u"\\Storage Card\\b.dll", PackableBytes(6000, 2), 3000}, true},
      {{u"\\Storage\\c.exe", PackableBytes(5000, 3), 2000}, false},
  };
  return targets;
}

std::optional<std::string> Before(const Target& t) {
  return t.present ? std::optional(Packed(t.row.copy)) : std::nullopt;
}

// A fresh device with the backup and its targets; the restore under a cut at `cut`. The archive
// as it was written is kept in `archive` (its times make each one differ).
std::unique_ptr<PowerCut> RestoreUnderCut(const TempDevice& device, std::size_t cut, std::string* archive) {
  std::vector<BackupRow> rows;
  for (const Target& t : Targets()) {
    rows.push_back(t.row);
    if (t.present) device.Write(t.row.path, *Before(t));
  }
  device.MakeFolder(u"\\Storage");
  WriteBackup(device, kArchive, rows, rows);
  *archive = device.Read(kArchive);
  auto power = std::make_unique<PowerCut>(device.root(), cut);
  RestoreOptions options;
  options.archive = device.Host(kArchive);
  std::ostringstream out, err;
  RunRestore(options, out, err);
  return power;
}

// Why the image fails what must hold, or nothing.
std::string Check(const std::string& image, const std::string& archive) {
  if (ReadIfThere(HostIn(image, kArchive)) != archive) return "the backup archive changed";
  for (const Target& t : Targets()) {
    const auto now = ReadIfThere(HostIn(image, t.row.path));
    if (now != Before(t) && now != t.row.copy)
      return ToUtf8(t.row.path) + " is neither as it was nor the original: " +
             (now ? std::to_string(now->size()) + " bytes" : "missing");
  }
  return {};
}

}  // namespace

TEST(RestorePowerCut, EveryOriginalStaysRecoverableAfterACutAtEveryChange) {
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless temporary files" : "named temporary files");
    SetNamelessFilesForTesting(nameless);
    std::size_t total = 0;
    std::string archive;
    {
      TempDevice device;
      const auto watch = RestoreUnderCut(device, PowerCut::kNever, &archive);
      total = watch->changes();
      ASSERT_EQ(device.Read(kArchive), archive);
      for (const Target& t : Targets()) ASSERT_EQ(device.Read(t.row.path), t.row.copy) << "without a cut";
    }
    ASSERT_GT(total, 10u);
    RecordProperty(std::string("changes_") + (nameless ? "nameless" : "named"), static_cast<int>(total));
    for (std::size_t cut = 0; cut <= total; ++cut) {
      TempDevice device;
      const auto power = RestoreUnderCut(device, cut, &archive);
      for (std::uint32_t seed = 0; seed < kOrderings; ++seed) {
        std::string image = (fs::temp_directory_path() / "kivano-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(image.data()), nullptr);
        power->Materialise(image, seed);
        const std::string problem = Check(image, archive);
        fs::remove_all(image);
        EXPECT_EQ(problem, "") << "cut before change " << cut << " of " << total << ", seed " << seed
                               << "; changes made: " << power->Log();
      }
    }
  }
  SetNamelessFilesForTesting(true);
}
