// A power cut at every change the packer stand-in makes while it packs or unpacks a program in
// place, with several states the storage may come back in for each: the program is the old form
// byte for byte or the complete new one, and the user's other files are untouched. On the device
// as the cut left it, the next run in the folder leaves none of the packer's temporary names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/replace.h"
#include "tests/support/power_cut.h"
#include "tools/upx/packer_job.h"
#include "upx_test_support.h"

namespace {

namespace fs = std::filesystem;

// States checked per cut: all unsynced lost, all kept, and mixes.
constexpr std::uint32_t kOrderings = 5;

const Text kFile = u"\\My Documents\\a.exe";
const Text kNext = u"\\My Documents\\c.exe";  // packed after the cut, in the same folder
const std::vector<std::pair<Text, Bytes>>& UserFiles() {
  static const std::vector<std::pair<Text, Bytes>> files = {
      {u"\\My Documents\\notes.txt", RandomBytes(5000, 1)}, {u"\\My Documents\\b.exe", SampleElf()}};
  return files;
}

// The file's bytes, or nothing when it is missing.
std::optional<Bytes> ReadIfThere(const std::string& host) {
  if (!fs::is_regular_file(host)) return std::nullopt;
  return ReadHostFile(host);
}

std::string HostIn(const std::string& root, TextView device_path) {
  std::string host = ToUtf8(device_path);
  for (char& c : host)
    if (c == '\\') c = '/';
  return root + host;
}

std::vector<std::string> PackerNames(const std::string& host_folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host_folder))
    if (IsReplacementName(entry.path().filename().string())) names.push_back(entry.path().filename());
  return names;
}

struct Scenario {
  const char* name;
  Text option;
  bool from_packed;  // the file holds the packed form before the run
};

// Lays the device, runs the packer on it with `option` under the power cut, and gives the
// changes it made.
std::size_t RunUnderCut(const TempDevice& device, const Scenario& s, const Bytes& before, std::size_t cut,
                std::unique_ptr<PowerCut>* power) {
  WriteHostFile(device.Host(kFile), before);
  for (const auto& [path, bytes] : UserFiles()) WriteHostFile(device.Host(path), bytes);
  *power = std::make_unique<PowerCut>(device.Root(), cut);
  RunPackerJob({s.option, kFile}, PackerKnobs{});
  return (*power)->changes();
}

}  // namespace

TEST(PackerPowerCut, TheProgramIsTheOldOrTheCompleteNewFormAfterACutAtEveryChange) {
  const Bytes original = SampleElf();
  Bytes packed;
  {
    TempDevice device;
    WriteHostFile(device.Host(kFile), original);
    ASSERT_EQ(RunPackerJob({u"-9", kFile}, PackerKnobs{}).exit_code, kPackerDone);
    packed = ReadHostFile(device.Host(kFile));
    ASSERT_EQ(RunPackerJob({u"-d", kFile}, PackerKnobs{}).exit_code, kPackerDone);
    ASSERT_EQ(ReadHostFile(device.Host(kFile)), original) << "unpacking gives the original back";
    ASSERT_NE(packed, original);
  }
  const Scenario scenarios[] = {{"pack", u"-9", false}, {"unpack", u"-d", true}};
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const Bytes& before = s.from_packed ? packed : original;
    const Bytes& after = s.from_packed ? original : packed;
    std::size_t total = 0;
    {
      TempDevice device;
      std::unique_ptr<PowerCut> watch;
      total = RunUnderCut(device, s, before, PowerCut::kNever, &watch);
      ASSERT_EQ(ReadHostFile(device.Host(kFile)), after) << "without a cut";
    }
    ASSERT_GT(total, 4u);
    RecordProperty(std::string("changes_") + s.name, static_cast<int>(total));
    for (std::size_t cut = 0; cut <= total; ++cut) {
      TempDevice device;
      std::unique_ptr<PowerCut> power;
      RunUnderCut(device, s, before, cut, &power);
      for (std::uint32_t seed = 0; seed < kOrderings; ++seed) {
        std::string image = (fs::temp_directory_path() / "kivano-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(image.data()), nullptr);
        power->Materialise(image, seed);
        const std::optional<Bytes> program = ReadIfThere(HostIn(image, kFile));
        EXPECT_TRUE(program == before || program == after)
            << "cut before change " << cut << " of " << total << ", seed " << seed << ": "
            << (program ? std::to_string(program->size()) + " bytes" : "missing") << "; changes made: " << power->Log();
        for (const auto& [path, bytes] : UserFiles())
          EXPECT_EQ(ReadIfThere(HostIn(image, path)), bytes) << ToUtf8(path) << ", cut " << cut << ", seed " << seed;
        fs::remove_all(image);
      }
      // The power back, on the storage as the cut left it: the next run in the folder takes away
      // whatever temporary file the cut one left.
      power.reset();
      WriteHostFile(device.Host(kNext), original);
      EXPECT_EQ(RunPackerJob({u"-1", kNext}, PackerKnobs{}).exit_code, kPackerDone);
      EXPECT_EQ(PackerNames(device.Host(u"\\My Documents")), std::vector<std::string>{}) << "cut " << cut;
    }
  }
}
