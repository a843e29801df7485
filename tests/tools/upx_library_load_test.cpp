// Packed shared libraries loaded for real: packed by the built upx.exe on a throw-away device, put
// in a folder under their soname and loaded by the system's own loader through LD_LIBRARY_PATH,
// by this machine's programs and by the small fixture library's programs. Each program's output
// and exit status must be the original's, and the loader's own record must show the packed copy
// taken. Real processes: a few seconds, most of it packing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "tools/upx/checksum.h"
#include "tools/upx/packed_form/trailer.h"
#include "upx_test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = KIVANO_LIBRARY_FIXTURES;
const std::string kSystem = "/lib/x86_64-linux-gnu/";

// A folder of its own that goes with everything in it.
class Folder {
 public:
  Folder() {
    std::string path = fs::temp_directory_path() / "kivano-libs-XXXXXX";
    path_ = mkdtemp(path.data());
  }
  ~Folder() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The trailer at the end of `packed`, checked.
PackedTrailer TrailerOf(const Bytes& packed) {
  PackedTrailer trailer;
  EXPECT_TRUE(ParseTrailer(packed.data() + packed.size() - kTrailerSize, packed.size(), trailer));
  return trailer;
}

// `packed` with the trailer's fields replaced by `trailer`'s and its stream's checksum made to
// match the bytes, so that only the start routine's decoder and the code's own checksum stand
// between a change and the code.
Bytes Resealed(Bytes packed, PackedTrailer trailer) {
  trailer.stream_crc = Crc32({packed.data() + trailer.stream_offset, trailer.stream_size});
  WriteTrailer(trailer, packed.data() + packed.size() - kTrailerSize);
  return packed;
}

// -d by upx.exe on a fresh device gives `original` back from `packed`, byte for byte.
void ExpectUnpacksTo(const Bytes& packed, const Bytes& original, const std::string& what) {
  TempDevice device;
  WriteHostFile(device.Host(u"\\My Documents\\lib.dll"), packed);
  const int status = RunToEnd({KIVANO_UPX_EXE, "-d", "\\My Documents\\lib.dll"}, {"KIVANO_ROOT=" + device.Root()});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " not unpacked";
  EXPECT_TRUE(ReadHostFile(device.Host(u"\\My Documents\\lib.dll")) == original) << what << ": -d differs";
}

// `source` packed by upx.exe at `level` ("-1", "-9") on a fresh device, its code coded as a
// program's is at that level; the test fails when -d does not give the original back byte for byte.
Bytes PackOnDevice(const std::string& source, const char* level) {
  const Bytes original = ReadHostFile(source);
  Bytes packed;
  {
    TempDevice device;
    WriteHostFile(device.Host(u"\\My Documents\\lib.dll"), original);
    const int status = RunToEnd({KIVANO_UPX_EXE, level, "\\My Documents\\lib.dll"}, {"KIVANO_ROOT=" + device.Root()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << source << " not packed";
    packed = ReadHostFile(device.Host(u"\\My Documents\\lib.dll"));
  }
  EXPECT_LT(packed.size(), original.size()) << source;
  EXPECT_EQ(TrailerOf(packed).codec, std::string(level) == "-1" ? kCodecZstd : kCodecLzma) << source;
  ExpectUnpacksTo(packed, original, source);
  return packed;
}

// A library as -1 packed it while the start routine carried LZMA alone: LZMA under the fast
// method's mark. The decoder does not see which preset wrote the stream, so a -9 packing marked
// fast stands for it.
Bytes EarlierFastForm(const std::string& source) {
  const Bytes packed = PackOnDevice(source, "-9");
  PackedTrailer trailer = TrailerOf(packed);
  trailer.method = kMethodFast;
  const Bytes earlier = Resealed(packed, trailer);
  ExpectUnpacksTo(earlier, ReadHostFile(source), source + " in the earlier -1 form");
  return earlier;
}

// Runs `command` with the original libraries (from `originals` first, when given) and then with
// the folder's packed ones first in the search, and expects the same output and status; the
// loader must say it called the start of each of `packed` from the folder.
void ExpectSameRun(const std::vector<std::string>& command, const std::string& folder,
                   const std::vector<std::string>& packed, const std::vector<std::string>& settings = {},
                   const std::string& originals = {}) {
  SCOPED_TRACE(command[0] + " " + (command.size() > 1 ? command[1] : ""));
  std::vector<std::string> with_originals = settings;
  if (!originals.empty()) with_originals.push_back("LD_LIBRARY_PATH=" + originals);
  const Captured original = RunCaptured(command, with_originals);
  std::vector<std::string> with_folder = settings;
  with_folder.push_back("LD_LIBRARY_PATH=" + folder);
  const Captured packed_run = RunCaptured(command, with_folder);
  EXPECT_EQ(packed_run.status, original.status);
  EXPECT_EQ(packed_run.out, original.out);
  EXPECT_EQ(packed_run.err, original.err);
  with_folder.push_back("LD_DEBUG=libs");
  const Captured record = RunCaptured(command, with_folder);
  for (const std::string& name : packed)
    EXPECT_NE(record.err.find("calling init: " + folder + "/" + name), std::string::npos)
        << name << " not loaded from the folder:\n" << record.err.substr(0, 2000);
}

// The small library holds what the loader and the C++ runtime touch; it loads with and without a
// DT_INIT of its own, linked and through dlopen/dlsym/dlclose, behind either start routine, and in
// the form -1 wrote before there was one for Zstandard.
TEST(PackedLibraryLoad, SmallLibraryBehavesAsTheOriginal) {
  const struct {
    const char* file;
    const char* level;  // nullptr: the earlier -1 form
  } cases[] = {{"libpackme.so.1", "-9"}, {"libpackme.so.1", "-1"}, {"libpackme_noinit.so.1", "-1"},
               {"libpackme_noinit.so.1", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.level ? c.level : "earlier -1"));
    Folder original, packed;
    fs::copy_file(kFixtures + "/" + c.file, original.Path() + "/libpackme.so.1");
    const std::string source = kFixtures + "/" + c.file;
    WriteHostFile(packed.Path() + "/libpackme.so.1", c.level ? PackOnDevice(source, c.level) : EarlierFastForm(source));
    const std::vector<std::string> user = {kFixtures + "/pack_me_user"};
    const std::vector<std::string> loader = {kFixtures + "/pack_me_loader", "libpackme.so.1"};
    const Captured user_run = RunCaptured(user, {"LD_LIBRARY_PATH=" + original.Path()});
    EXPECT_EQ(user_run.status >> 8, 3);
    for (const char* line : {"library constructor\n", "table 11 22 33 44\n", "other thread count 6\n",
                             "caught: thrown through the library: 3\n", "library destructor attribute\n"})
      EXPECT_NE(user_run.out.find(line), std::string::npos) << line << " not in\n" << user_run.out;
    ExpectSameRun(user, packed.Path(), {"libpackme.so.1"}, {}, original.Path());
    const Captured loader_run = RunCaptured(loader, {"LD_LIBRARY_PATH=" + original.Path()});
    EXPECT_EQ(loader_run.status, 0);
    EXPECT_NE(loader_run.out.find("round 2: count 7, table 44\n"), std::string::npos) << loader_run.out;
    ExpectSameRun(loader, packed.Path(), {"libpackme.so.1"}, {}, original.Path());
  }
}

// Damage in the packed code, behind either start routine: the program that loads it stops with the
// library's one line and status 127 before any of its own code or the library's runs, linked or
// through dlopen. Found by the stream's checksum; or, resealed, by the decoder or the code's
// checksum, where only a byte the code does not depend on (in the Zstandard frame's header, say)
// may leave it loading as the original; and a stream marked with the other routine's codec.
TEST(PackedLibraryLoad, DamagedCodeStopsTheLoadingProgram) {
  const std::string refusal = "libpackme.so.1: packed library: its packed code is damaged; not loaded\n";
  const std::vector<std::string> user = {kFixtures + "/pack_me_user"};
  const std::vector<std::string> loader = {kFixtures + "/pack_me_loader", "libpackme.so.1"};
  const Captured original = RunCaptured(user, {"LD_LIBRARY_PATH=" + kFixtures});
  for (const char* level : {"-1", "-9"}) {
    SCOPED_TRACE(level);
    Folder folder;
    const std::string path = "LD_LIBRARY_PATH=" + folder.Path();
    const Bytes packed = PackOnDevice(kFixtures + "/libpackme.so.1", level);
    const PackedTrailer trailer = TrailerOf(packed);
    const auto refused = [&](const Bytes& damaged, const std::vector<std::string>& command) {
      WriteHostFile(folder.Path() + "/libpackme.so.1", damaged);
      const Captured run = RunCaptured(command, {path});
      EXPECT_TRUE(run.err != refusal || run.out.empty()) << "ran before the refusal";
      return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 127 && run.err == refusal;
    };
    Bytes middle = packed;
    middle[trailer.stream_offset + trailer.stream_size / 2] ^= 0x10;
    for (const auto& command : {user, loader}) EXPECT_TRUE(refused(middle, command)) << command[0];
    PackedTrailer other_codec = trailer;
    other_codec.codec ^= 1;
    EXPECT_TRUE(refused(Resealed(packed, other_codec), user)) << "the other codec";

    for (unsigned k = 0; k <= 12; ++k) {
      const std::uint32_t at = trailer.stream_offset + (trailer.stream_size - 1) * k / 12;
      SCOPED_TRACE(at - trailer.stream_offset);
      Bytes damaged = packed;
      damaged[at] ^= 0x04;
      EXPECT_TRUE(refused(damaged, user));
      damaged = Resealed(damaged, trailer);
      if (refused(damaged, user)) continue;
      const Captured run = RunCaptured(user, {path});
      EXPECT_EQ(run.status, original.status);
      EXPECT_EQ(run.out, original.out);
    }
  }
}

// This machine's libraries, packed (-1 for most, -9 for two small ones), loaded by the programs that
// use them; -d round trips each.
TEST(PackedLibraryLoad, MachineLibrariesLoadAsTheOriginals) {
  const std::map<std::string, const char*> libraries = {
      {"libz.so.1", "-1"},       {"liblzma.so.5", "-9"},   {"libpcre2-8.so.0", "-9"}, {"libsqlite3.so.0", "-1"},
      {"libcrypto.so.3", "-1"},  {"libssl.so.3", "-1"},    {"libstdc++.so.6", "-1"},  {"libQt6Core.so.6", "-1"},
      {"libQt6Gui.so.6", "-1"},  {"libQt6Widgets.so.6", "-1"},
  };
  Folder folder;
  for (const auto& [name, level] : libraries) {
    SCOPED_TRACE(name);
    WriteHostFile(folder.Path() + "/" + name, PackOnDevice(fs::canonical(kSystem + name), level));
  }
  fs::copy_file(kFixtures + "/libpackme.so.1", folder.Path() + "/libpackme.so.1");
  const std::string& dir = folder.Path();
  ExpectSameRun({"/usr/bin/python3", "-c", "import zlib; print(zlib.crc32(b'kivano'), zlib.compress(b'ab' * 99).hex())"},
                dir, {"libz.so.1"});
  ExpectSameRun({"/usr/bin/xz", "-9c", "/etc/services"}, dir, {"liblzma.so.5"});
  ExpectSameRun({"/usr/bin/grep", "-cP", "^\\w+\\s+\\d+/(tcp|udp)", "/etc/services"}, dir, {"libpcre2-8.so.0"});
  ExpectSameRun({"/usr/bin/sqlite3", ":memory:", "create table t(a); insert into t values (1), (2); select sum(a), sqlite_version() from t;"},
                dir, {"libsqlite3.so.0"});
  ExpectSameRun({"/usr/bin/openssl", "dgst", "-sha256", "/etc/services"}, dir, {"libcrypto.so.3", "libssl.so.3"});
  ExpectSameRun({"/usr/bin/openssl", "enc", "-aes-256-cbc", "-pbkdf2", "-k", "pw", "-S", "0011223344556677", "-in",
                 "/etc/services", "-a"},
                dir, {"libcrypto.so.3", "libssl.so.3"});
  ExpectSameRun({kFixtures + "/pack_me_user"}, dir, {"libstdc++.so.6"}, {}, kFixtures);
#ifdef KIVANO_SCREENSHOT_TOOL
  // The Qt libraries drawing this project's screens: the same pictures, byte for byte.
  Folder before, after;
  const std::vector<std::string> offscreen = {"QT_QPA_PLATFORM=offscreen"};
  ExpectSameRun({KIVANO_SCREENSHOT_TOOL, before.Path()}, dir,
                {"libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6"}, offscreen);
  std::vector<std::string> packed_settings = offscreen;
  packed_settings.push_back("LD_LIBRARY_PATH=" + dir);
  RunCaptured({KIVANO_SCREENSHOT_TOOL, after.Path()}, packed_settings);
  for (const char* picture : {"screen.png", "popup.png", "menu.png", "summary.png"}) {
    SCOPED_TRACE(picture);
    EXPECT_TRUE(ReadHostFile(before.Path() + "/" + picture) == ReadHostFile(after.Path() + "/" + picture));
  }
#endif
}

}  // namespace
