// A power cut at every change kivano-zip makes while it replaces an archive, with several states
// the storage may come back in for each: the sources stay whole, and the archive is either the
// old one byte for byte or the complete new one, never anything in between.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/power_cut.h"
#include "zip/archive_writer.h"
#include "zip/parallel_archive.h"
#include "zip_reader.h"
#include "zip_test_device.h"

namespace {

// States checked per cut: all unsynced lost, all kept, and mixes.
constexpr std::uint32_t kOrderings = 6;

struct Source {
  const char* name;
  Bytes bytes;
};

Bytes ReadHost(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PowerCutZip : public testing::Test {
 protected:
  void SetUp() override {
    sources_ = {{"a.txt", TextBytes(30000, 1)}, {"b.bin", RandomBytes(9000, 2)},
                {"c.gz", RandomBytes(5000, 3)}};
    // The old archive, made the same way beforehand.
    ZipTestDevice device;
    Lay(device, false);
    ScopedArchive old(ArchiveCreate(ZipTestDevice::Device("out.zip")));
    ASSERT_EQ(ArchiveAddFile(old.get(), u"a.txt", ZipTestDevice::Device("a.txt")), ArchiveResult::Ok);
    ASSERT_EQ(old.Close(), ArchiveResult::Ok);
    old_archive_ = device.Read("out.zip");
  }

  void Lay(const ZipTestDevice& device, bool with_old) const {
    for (const Source& s : sources_) device.Write(s.name, s.bytes);
    if (with_old) device.Write("out.zip", old_archive_);
  }

  // kivano-zip's steps on the device: create, add every source, close.
  void Replace(unsigned threads) const {
    std::vector<ArchiveAddRequest> requests;
    for (const Source& s : sources_) requests.push_back({FromUtf8(s.name), ZipTestDevice::Device(s.name)});
    ScopedArchive archive(ArchiveCreate(ZipTestDevice::Device("out.zip")));
    if (ArchiveAddFiles(archive.get(), requests, threads, [](std::size_t, ArchiveResult) {}) ==
        ArchiveResult::Ok) {
      archive.Close();
    }
  }

  // What must hold on a state the storage came back in; gives why not, or nothing.
  std::string Check(const std::string& image) const {
    for (const Source& s : sources_) {
      if (ReadHost(image + "/" + s.name) != s.bytes) return std::string("source lost: ") + s.name;
    }
    const Bytes archive = ReadHost(image + "/out.zip");
    if (archive == old_archive_) return {};
    const ZipArchive zip = ReadZip(archive);
    if (!zip.ok) return "archive replaced by an incomplete one: " + zip.error;
    if (zip.entries.size() != sources_.size()) return "archive misses entries";
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (zip.entries[i].data != sources_[i].bytes) return "archive entry differs";
    }
    return {};
  }

  std::vector<Source> sources_;
  Bytes old_archive_;
};

}  // namespace

TEST_F(PowerCutZip, ReplacingAnArchiveSurvivesACutAtEveryChange) {
  for (const unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::size_t total = 0;
    {
      ZipTestDevice device;
      Lay(device, true);
      PowerCut watch(device.root(), PowerCut::kNever);
      Replace(threads);
      total = watch.changes();
      ASSERT_EQ(Check(device.root()), "") << "without a cut";
    }
    ASSERT_GT(total, 5u);
    RecordProperty("changes_with_" + std::to_string(threads) + "_threads", static_cast<int>(total));
    for (std::size_t cut = 0; cut <= total; ++cut) {
      ZipTestDevice device;
      Lay(device, true);
      PowerCut power(device.root(), cut);
      Replace(threads);
      for (std::uint32_t seed = 0; seed < kOrderings; ++seed) {
        std::string image = (std::filesystem::temp_directory_path() / "kivano-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(image.data()), nullptr);
        power.Materialise(image, seed);
        const std::string problem = Check(image);
        std::filesystem::remove_all(image);
        EXPECT_EQ(problem, "") << "cut before change " << cut << " of " << total << ", seed "
                               << seed << "; changes made: " << power.Log();
      }
    }
  }
}
