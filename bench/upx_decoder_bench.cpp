// The packed form's decoders alone, in memory, beside xz, zstd and gzip decoding the same programs
// as processes, in one sitting: MB/s of original bytes. A packed program pays its decoder at every
// start, so this is the speed a user waits on.
// Usage: kivano_upx_decoder_bench [PROGRAMS_DIR] [ROUNDS]; prints a Markdown table.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/upx/checksum.h"
#include "tools/upx/packed_form/crc32.h"
#include "tools/upx/packed_form/filters.h"
#include "tools/upx/packed_form/lzma_decoder.h"
#include "tools/upx/packed_form/trailer.h"
#include "tools/upx/packed_form/unpack.h"
#include "tools/upx/packed_form/zstd_decoder.h"
#include "tools/upx/packed_image.h"

extern char** environ;

// The program starters' and the library start routines' own builds of the packed form (their
// flags, one codec each), linked in beside the packer's build under prefixed names (see
// CMakeLists.txt): the packer's -d and a packed program's start run the same source, but not the
// same machine code. The names are those the packed form's headers give, mangled, behind the
// prefix: a changed signature there fails this link instead of timing a call made wrongly.
#define KIVANO_STARTER_SYMBOL(codec, mangled) asm("kivano_starter_" #codec "_" #mangled)
#define KIVANO_LIBRARY_START_SYMBOL(codec, mangled) asm("kivano_library_start_" #codec "_" #mangled)
bool LibraryStartLzmaDecode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, unsigned properties,
                            void* workspace) KIVANO_LIBRARY_START_SYMBOL(lzma, _Z10LzmaDecodePKhmPhmjPv);
bool LibraryStartZstdDecode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, void* workspace)
    KIVANO_LIBRARY_START_SYMBOL(zstd, _Z10ZstdDecodePKhmPhmPv);
bool StarterLzmaDecode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, unsigned properties,
                       void* workspace) KIVANO_STARTER_SYMBOL(lzma, _Z10LzmaDecodePKhmPhmjPv);
bool StarterLzmaUnpack(const PackedTrailer& trailer, const uint8_t* stream, uint8_t* out, void* workspace)
    KIVANO_STARTER_SYMBOL(lzma, _Z12UnpackStreamRK13PackedTrailerPKhPhPv);
void StarterLzmaCrc32Fill(uint32_t* table) KIVANO_STARTER_SYMBOL(lzma, _Z9Crc32FillPj);
uint32_t StarterLzmaCrc32With(const uint32_t* table, const uint8_t* bytes, size_t size)
    KIVANO_STARTER_SYMBOL(lzma, _Z9Crc32WithPKjPKhm);
bool StarterZstdDecode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, void* workspace)
    KIVANO_STARTER_SYMBOL(zstd, _Z10ZstdDecodePKhmPhmPv);
bool StarterZstdUnpack(const PackedTrailer& trailer, const uint8_t* stream, uint8_t* out, void* workspace)
    KIVANO_STARTER_SYMBOL(zstd, _Z12UnpackStreamRK13PackedTrailerPKhPhPv);
void StarterZstdCrc32Fill(uint32_t* table) KIVANO_STARTER_SYMBOL(zstd, _Z9Crc32FillPj);
uint32_t StarterZstdCrc32With(const uint32_t* table, const uint8_t* bytes, size_t size)
    KIVANO_STARTER_SYMBOL(zstd, _Z9Crc32WithPKjPKhm);

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The folder of the peers' files, removed however the bench ends.
fs::path scratch_folder;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kivano_upx_decoder_bench: %s\n", what.c_str());
  if (!scratch_folder.empty()) fs::remove_all(scratch_folder);
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A span of time on the wall clock and on a processor: on a shared machine the wall clock also
// counts waiting for a processor, and the processor time is the steadier figure.
struct Times {
  double wall = 0;
  double processor = 0;
};

Times Median(const std::vector<Times>& times) {
  std::vector<double> wall, processor;
  for (const Times& t : times) {
    wall.push_back(t.wall);
    processor.push_back(t.processor);
  }
  return {Median(wall), Median(processor)};
}

double ProcessorNow() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Times what runs in this process from its making to Read().
class Stopwatch {
 public:
  Times Read() const {
    return {std::chrono::duration<double>(Clock::now() - wall_).count(), ProcessorNow() - processor_};
  }

 private:
  Clock::time_point wall_ = Clock::now();
  double processor_ = ProcessorNow();
};

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One program of the table, or a folder of them counted as one.
struct Subject {
  std::string label;
  std::vector<fs::path> files;
  std::vector<Bytes> originals;
  std::size_t total = 0;
};

// The packer's stream of one original in one codec, with the trailer a packed file would carry.
struct Coded {
  Bytes stream;
  PackedTrailer trailer;
};

// The packer's own coding of `original` at `level`, stopped short of the starter: a program too
// small to gain from packing is still coded, since only the decoder is measured here.
Coded Code(const Bytes& original, PackLevel level) {
  const bool elf = original.size() > 20 && std::memcmp(original.data(), "\x7f" "ELF", 4) == 0;
  const std::uint8_t filter = elf ? FilterForMachine(static_cast<std::uint16_t>(original[18] | original[19] << 8))
                                  : std::uint8_t{kFilterNone};
  auto coded = CodeStream(original, level, filter, 2 * original.size() + 65536);
  if (!coded) Fail("the packer's codec refused a program");
  coded->trailer.original_size = static_cast<std::uint32_t>(original.size());
  coded->trailer.original_crc = Crc32(original);
  return {std::move(coded->stream), coded->trailer};
}

// One of the packed form's codecs: the level that writes it, and its decoder as the starter's,
// a library start routine's and the packer's builds carry it.
struct Codec {
  const char* name;  // as the table prints it
  PackLevel level;
  std::uint8_t codec;
  bool (*starter_decode)(const Coded&, std::uint8_t*, void*);
  bool (*starter_unpack)(const PackedTrailer&, const uint8_t*, uint8_t*, void*);
  void (*starter_crc_fill)(uint32_t*);
  uint32_t (*starter_crc)(const uint32_t*, const uint8_t*, size_t);
  bool (*library_start_decode)(const Coded&, std::uint8_t*, void*);
  bool (*packer_decode)(const Coded&, std::uint8_t*, void*);
};

const Codec kCodecs[] = {
    {"LZMA (-9)", PackLevel::Best, kCodecLzma,
     [](const Coded& c, std::uint8_t* out, void* ws) {
       return StarterLzmaDecode(c.stream.data(), c.stream.size(), out, c.trailer.original_size, c.trailer.properties, ws);
     },
     StarterLzmaUnpack, StarterLzmaCrc32Fill, StarterLzmaCrc32With,
     [](const Coded& c, std::uint8_t* out, void* ws) {
       return LibraryStartLzmaDecode(c.stream.data(), c.stream.size(), out, c.trailer.original_size,
                                     c.trailer.properties, ws);
     },
     [](const Coded& c, std::uint8_t* out, void* ws) {
       return LzmaDecode(c.stream.data(), c.stream.size(), out, c.trailer.original_size, c.trailer.properties, ws);
     }},
    {"Zstandard (-1)", PackLevel::Fast, kCodecZstd,
     [](const Coded& c, std::uint8_t* out, void* ws) {
       return StarterZstdDecode(c.stream.data(), c.stream.size(), out, c.trailer.original_size, ws);
     },
     StarterZstdUnpack, StarterZstdCrc32Fill, StarterZstdCrc32With,
     [](const Coded& c, std::uint8_t* out, void* ws) {
       return LibraryStartZstdDecode(c.stream.data(), c.stream.size(), out, c.trailer.original_size, ws);
     },
     [](const Coded& c, std::uint8_t* out, void* ws) {
       return ZstdDecode(c.stream.data(), c.stream.size(), out, c.trailer.original_size, ws);
     }},
};

// What a starter does with the stream once it has read its file: checks the stream, decodes it,
// undoes the filter and checks the original, its CRC table built afresh as at every start.
bool StartLikeStarter(const Codec& codec, const Coded& coded, std::uint8_t* out, void* workspace, uint32_t* table) {
  codec.starter_crc_fill(table);
  return codec.starter_crc(table, coded.stream.data(), coded.stream.size()) == coded.trailer.stream_crc &&
         codec.starter_unpack(coded.trailer, coded.stream.data(), out, workspace) &&
         codec.starter_crc(table, out, coded.trailer.original_size) == coded.trailer.original_crc;
}

// A row of the table: its name, the packed bytes it decodes and the median seconds it took for
// the subject's files on the wall clock and on a processor, each left out when a process's own
// start swallowed it.
struct Row {
  std::string name;
  std::size_t packed = 0;
  std::optional<double> wall;
  std::optional<double> processor;
};

// Runs `argv` with its output to `out` (a path, /dev/null to drop it) and returns its times (the
// processor's, its own and the system's for it); a tool that fails ends the bench.
Times Run(const std::vector<std::string>& argv, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("failed: " + argv[0] + " " + argv[1]);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The Zstandard window the packer's -1 gives a program of `size` bytes: the whole program, from
// 1 KiB up to 128 MiB.
unsigned PackerWindowLog(std::size_t size) {
  unsigned log = 10;
  while (log < 27 && (std::size_t{1} << log) < size) ++log;
  return log;
}

// A peer: how it compresses one file to standard output (the file's path appended), the suffix
// of what it writes, and how it decodes to standard output (the files' paths appended).
struct Peer {
  std::string name;
  std::vector<std::string> compress;
  std::string suffix;
  std::vector<std::string> decode;
  bool packer_window = false;  // zstd given -1's window as the packer picks it
};

const std::vector<Peer>& Peers() {
  static const std::vector<Peer> peers = {
      {"`xz -dc` (`xz -9 -T1`)", {"xz", "-9", "-T1", "-c"}, ".xz", {"xz", "-dc"}},
      {"`zstd -dc` (`zstd -19`)", {"zstd", "-q", "-19", "-c"}, ".19.zst", {"zstd", "-dcq"}},
      {"`zstd -dc` (`zstd -8`, -1's window, no check)", {"zstd", "-q", "-8", "--no-check", "-c"}, ".8.zst",
       {"zstd", "-dcq"}, true},
      {"`gzip -dc` (`gzip -9`)", {"gzip", "-9", "-c"}, ".gz", {"gzip", "-dc"}},
  };
  return peers;
}

class Bench {
 public:
  Bench(int rounds, fs::path scratch) : rounds_(rounds), scratch_(std::move(scratch)) {}

  // A subject of a few hundred kilobytes decodes in about a millisecond, as long as a process
  // takes to start: more rounds keep its figures readable.
  int RoundsFor(const Subject& subject) const { return subject.total < (1u << 20) ? std::max(rounds_, 101) : rounds_; }

  std::vector<Row> Measure(const Subject& subject) {
    std::vector<Row> rows;
    InProcess(subject, rows);
    Processes(subject, rows);
    return rows;
  }

 private:
  // Each of our decoders over the subject, into an output already touched once so that no page
  // fault is timed; every output is checked against the original before any is timed.
  void InProcess(const Subject& subject, std::vector<Row>& rows) {
    std::size_t largest = 0;
    for (const Bytes& original : subject.originals) largest = std::max(largest, original.size());
    Bytes out(largest, 0);
    std::vector<std::uint64_t> workspace((std::max(kLzmaWorkspaceSize, kZstdWorkspaceSize) + 7) / 8);
    std::vector<uint32_t> table(kCrc32TableEntries);
    for (const Codec& codec : kCodecs) {
      if (CodecFor(codec.level) != codec.codec)
        Fail(std::string("the packer no longer codes ") + codec.name + " with this codec: the bench needs its new decoder");
      std::vector<Coded> coded;
      std::size_t packed = 0;
      for (const Bytes& original : subject.originals) {
        coded.push_back(Code(original, codec.level));
        packed += coded.back().stream.size();
      }
      // The decoders alone leave the call filter in their output, undone here for the check only.
      struct Way {
        std::string name;
        bool (*run)(const Codec&, const Coded&, std::uint8_t*, void*, uint32_t*);
        bool leaves_filter;
      };
      const Way ways[] = {
          {" decoder, as the starter builds it",
           [](const Codec& c, const Coded& x, std::uint8_t* o, void* w, uint32_t*) { return c.starter_decode(x, o, w); },
           true},
          {" decoder, as a packed library's start routine builds it",
           [](const Codec& c, const Coded& x, std::uint8_t* o, void* w, uint32_t*) {
             return c.library_start_decode(x, o, w);
           },
           true},
          {" decoder, as the packer's -d builds it",
           [](const Codec& c, const Coded& x, std::uint8_t* o, void* w, uint32_t*) { return c.packer_decode(x, o, w); },
           true},
          {", the starter's whole unpacking (filter, both CRCs)", StartLikeStarter, false},
      };
      for (const Way& way : ways) {
        for (std::size_t i = 0; i < coded.size(); ++i) {
          const Coded& one = coded[i];
          if (!way.run(codec, one, out.data(), workspace.data(), table.data()) ||
              (way.leaves_filter && !FilterDecode(one.trailer.filter, out.data(), one.trailer.original_size)) ||
              !std::equal(subject.originals[i].begin(), subject.originals[i].end(), out.begin()))
            Fail(codec.name + way.name + " does not give back " + subject.files[i].string());
        }
      }
      std::vector<std::vector<Times>> times(std::size(ways));
      for (int round = 0; round < RoundsFor(subject); ++round) {
        for (std::size_t w = 0; w < std::size(ways); ++w) {
          const Stopwatch stopwatch;
          for (const Coded& one : coded)
            if (!ways[w].run(codec, one, out.data(), workspace.data(), table.data())) Fail("a decoder failed");
          times[w].push_back(stopwatch.Read());
        }
      }
      for (std::size_t w = 0; w < std::size(ways); ++w) {
        const Times median = Median(times[w]);
        rows.push_back({codec.name + ways[w].name, packed, median.wall, median.processor});
      }
    }
  }

  // Each peer as one process decoding all of the subject's files to /dev/null, less the same
  // tool decoding an empty input (its own start), both medians of rounds taken in turns.
  void Processes(const Subject& subject, std::vector<Row>& rows) {
    const int rounds = RoundsFor(subject);
    const fs::path empty = scratch_ / "empty";
    std::ofstream(empty).close();
    for (const Peer& peer : Peers()) {
      std::vector<std::string> decode = peer.decode, decode_empty = peer.decode;
      std::size_t packed = 0;
      for (std::size_t i = 0; i < subject.files.size(); ++i) {
        const fs::path coded = scratch_ / (std::to_string(i) + peer.suffix);
        std::vector<std::string> compress = peer.compress;
        if (peer.packer_window)
          compress.push_back("--zstd=wlog=" + std::to_string(PackerWindowLog(subject.originals[i].size())));
        compress.push_back(subject.files[i].string());
        Run(compress, coded.string());
        packed += fs::file_size(coded);
        decode.push_back(coded.string());
      }
      std::vector<std::string> compress_empty = peer.compress;
      compress_empty.push_back(empty.string());
      Run(compress_empty, empty.string() + peer.suffix);
      decode_empty.push_back(empty.string() + peer.suffix);
      std::vector<Times> full, start;
      for (int round = 0; round < rounds; ++round) {
        full.push_back(Run(decode, "/dev/null"));
        start.push_back(Run(decode_empty, "/dev/null"));
      }
      const Times all = Median(full), own_start = Median(start);
      const auto above = [](double seconds) { return seconds > 0 ? std::optional<double>(seconds) : std::nullopt; };
      rows.push_back({peer.name, packed, above(all.wall - own_start.wall), above(all.processor - own_start.processor)});
      for (std::size_t i = 1; i < decode.size(); ++i) fs::remove(decode[i]);
    }
  }

  int rounds_;
  fs::path scratch_;
};

std::string Speed(const Subject& subject, std::optional<double> seconds) {
  if (!seconds) return "(within the start)";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", subject.total / 1e6 / *seconds);
  return text;
}

std::string Ratio(std::optional<double> ours, std::optional<double> peer) {
  if (!ours || !peer) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f×", *peer / *ours);
  return text;
}

std::string Thousands(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

Subject Load(std::string label, std::vector<fs::path> files) {
  Subject subject{std::move(label), std::move(files), {}, 0};
  for (const fs::path& file : subject.files) {
    subject.originals.push_back(ReadFile(file));
    subject.total += subject.originals.back().size();
  }
  return subject;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(KIVANO_DEFAULT_PROGRAMS);
  if (argc > 1 && !fs::is_directory(folder)) Fail("no folder " + folder.string());
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  if (rounds < 1) Fail("ROUNDS must be 1 or more");

  std::vector<Subject> subjects;
  for (const char* program : {"/usr/bin/true", "/usr/bin/ls", "/usr/bin/python3"}) {
    const fs::path path = fs::canonical(program);
    subjects.push_back(Load(path.filename().string(), {path}));
  }
  if (fs::is_directory(folder)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (!files.empty())
      subjects.push_back(Load(folder.filename().string() + "/ (" + std::to_string(files.size()) + " files)", files));
  }

  std::string pattern = (fs::temp_directory_path() / "kivano-decoder-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail("cannot make a scratch folder");
  scratch_folder = pattern;
  Bench bench(rounds, scratch_folder);

  std::printf("Load average at the start: %s; medians of %d rounds (at least 101 for programs below 1 MiB)\n",
              LoadAverage().c_str(), rounds);
  if (!fs::is_directory(folder)) std::printf("No %s: bench/build_corpus.sh makes it.\n", folder.c_str());
  std::printf("\n");
  std::printf("| program | decoder | packed bytes | ms | MB/s of original | × `xz -dc` | × `zstd -dc` (-19) "
              "| processor: MB/s | × `xz -dc` | × `zstd -dc` |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Subject& subject : subjects) {
    const std::vector<Row> rows = bench.Measure(subject);
    const Row& xz = rows[rows.size() - Peers().size()];
    const Row& zstd = rows[rows.size() - Peers().size() + 1];
    for (const Row& row : rows) {
      const std::string program = &row == &rows.front() ? subject.label + ", " + Thousands(subject.total) + " bytes" : "";
      char ms[32] = "";
      if (row.wall) std::snprintf(ms, sizeof ms, "%.3f", *row.wall * 1000);
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", program.c_str(), row.name.c_str(),
                  Thousands(row.packed).c_str(), ms, Speed(subject, row.wall).c_str(), Ratio(row.wall, xz.wall).c_str(),
                  Ratio(row.wall, zstd.wall).c_str(), Speed(subject, row.processor).c_str(),
                  Ratio(row.processor, xz.processor).c_str(), Ratio(row.processor, zstd.processor).c_str());
    }
  }
  std::printf("\nLoad average at the end: %s\n", LoadAverage().c_str());
  fs::remove_all(scratch_folder);
  return 0;
}
