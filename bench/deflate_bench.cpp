// Speed of the ZIP writer against its peers on one corpus, in one run: this encoder next to
// zlib's raw deflate at level 8 on the same buffers (and libdeflate's level 8 as a reference
// line), CRC-32 both ways next to zlib's crc32, and the kivano-zip tool next to Python's zipfile
// at level 8 archiving the whole corpus.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zip/crc32.h"
#include "zip/deflate/deflate_encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Executables come from the "pe" and "elf" subfolders and text from "text"; paths holds every
// loaded file in load order for the archive runs.
struct Corpus {
  std::vector<Bytes> executables;
  std::vector<Bytes> text;
  std::vector<std::string> paths;
};

// KIVANO_CORPUS overrides the built-in default folder.
std::string CorpusDir() {
  const char* dir = std::getenv("KIVANO_CORPUS");
  return dir != nullptr ? dir : KIVANO_DEFAULT_CORPUS;
}

// Loaded once on first use by a function-local static and shared by every benchmark. Missing
// subfolders are skipped, and files are sorted by path so each run sees the same order.
const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    for (const char* part : {"pe", "elf", "text"}) {
      const fs::path dir = fs::path(CorpusDir()) / part;
      if (!fs::is_directory(dir)) continue;
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        (std::string(part) == "text" ? c.text : c.executables).push_back(std::move(bytes));
        c.paths.push_back(file.string());
      }
    }
    return c;
  }();
  return corpus;
}

// Range argument 0 selects the executables and any other value the text, which is why arg 1 is
// named "text".
const std::vector<Bytes>& Buffers(int which) {
  return which == 0 ? TheCorpus().executables : TheCorpus().text;
}

std::size_t TotalSize(const std::vector<Bytes>& buffers) {
  std::size_t total = 0;
  for (const Bytes& b : buffers) total += b.size();
  return total;
}

// Callback state: the buffer being read, the read position and the count of output bytes reported.
struct MemoryInput {
  const Bytes* input;
  std::size_t at;
  std::size_t written;
};

// Copies at most capacity bytes from the current position and returns 0 at the end, e.g. a
// 100-byte input read with capacity 64 gives 64, then 36, then 0.
std::uint32_t ReadBuffer(void* owner, unsigned char* buffer, std::uint32_t capacity) {
  auto& m = *static_cast<MemoryInput*>(owner);
  const std::size_t n = std::min<std::size_t>(capacity, m.input->size() - m.at);
  if (n != 0) std::memcpy(buffer, m.input->data() + m.at, n);
  m.at += n;
  return static_cast<std::uint32_t>(n);
}

// Drops the bytes and only counts them: it adds the pending count to written, zeroes *count and
// returns the old count.
std::uint32_t CountOutput(void* owner, const unsigned char*, std::uint32_t* count) {
  static_cast<MemoryInput*>(owner)->written += *count;
  const std::uint32_t n = *count;
  *count = 0;
  return n;
}

// encoder starts null and deflate_entry gets its address, so one encoder serves every buffer and
// is destroyed once after all iterations; compressed is reset each iteration, so the counters
// describe a single pass.
void KivanoDeflate(benchmark::State& state) {
  const std::vector<Bytes>& buffers = Buffers(static_cast<int>(state.range(0)));
  DeflateEncoder* encoder = nullptr;
  // Static, so the buffer lives outside the stack frame.
  static unsigned char out[kDeflateBufferSize];
  std::size_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (const Bytes& b : buffers) {
      MemoryInput m{&b, 0, 0};
      std::uint16_t flags = 0;
      std::uint32_t size = 0;
      deflate_entry(&encoder, {&m, ReadBuffer, CountOutput, out}, &flags, &size);
      compressed += size;
    }
  }
  DestroyDeflateEncoder(encoder);
  const std::size_t input = TotalSize(buffers);
  // E.g. 3 iterations over a 10 MB corpus report 30 MB processed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["input"] = static_cast<double>(input);
  state.counters["compressed"] = static_cast<double>(compressed);
  // E.g. 4 MB out of 10 MB in gives a ratio of 0.4.
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input);
}

void ZlibDeflate8(benchmark::State& state) {
  const std::vector<Bytes>& buffers = Buffers(static_cast<int>(state.range(0)));
  z_stream z{};
  // The negative window bits select raw deflate with no zlib header or trailer, at level 8 with
  // memLevel 8.
  deflateInit2(&z, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(1 << 16);
  std::size_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (const Bytes& b : buffers) {
      // Each buffer becomes its own stream while the allocated state is reused.
      deflateReset(&z);
      z.next_in = const_cast<unsigned char*>(b.data());
      z.avail_in = static_cast<uInt>(b.size());
      int status = Z_OK;
      // Z_FINISH is repeated with the 64 KiB buffer until Z_STREAM_END, adding what each pass
      // produced; the output itself is overwritten.
      while (status != Z_STREAM_END) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = deflate(&z, Z_FINISH);
        compressed += out.size() - z.avail_out;
      }
    }
  }
  deflateEnd(&z);
  const std::size_t input = TotalSize(buffers);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["input"] = static_cast<double>(input);
  state.counters["compressed"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input);
}

// Reference line only: a library built for speed, with its own block choices (other bytes).
void LibdeflateDeflate8(benchmark::State& state) {
  const std::vector<Bytes>& buffers = Buffers(static_cast<int>(state.range(0)));
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(8);
  std::size_t largest = 0;
  for (const Bytes& b : buffers) largest = std::max(largest, b.size());
  // Sized by libdeflate's bound for the largest buffer, so every call has room for its whole
  // result.
  Bytes out(libdeflate_deflate_compress_bound(compressor, largest));
  std::size_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (const Bytes& b : buffers) {
      compressed += libdeflate_deflate_compress(compressor, b.data(), b.size(), out.data(),
                                                out.size());
    }
  }
  libdeflate_free_compressor(compressor);
  const std::size_t input = TotalSize(buffers);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["input"] = static_cast<double>(input);
  state.counters["compressed"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input);
}

// Crc32Update as the writer calls it (arg 0), and the portable table way alone (arg 1).
void KivanoCrc32(benchmark::State& state) {
  // Both functions share one signature, so fn can take either.
  const auto fn = state.range(0) == 0 ? Crc32Update : Crc32UpdateTables;
  const std::vector<Bytes>& buffers = Buffers(0);
  std::uint32_t crc = 0;
  for (auto _ : state) {
    // The XOR of the results goes to DoNotOptimize so the calls cannot be removed; only the
    // executables are hashed.
    for (const Bytes& b : buffers) crc ^= fn(0, b.data(), b.size());
  }
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(buffers)));
  // Arg 0 is labelled by what Crc32HasClmul reports at run time.
  state.SetLabel(state.range(0) == 0 ? (Crc32HasClmul() ? "carry-less multiply" : "tables")
                                     : "tables");
}

void ZlibCrc32(benchmark::State& state) {
  const std::vector<Bytes>& buffers = Buffers(0);
  uLong crc = 0;
  for (auto _ : state) {
    for (const Bytes& b : buffers) crc ^= crc32(0, b.data(), static_cast<uInt>(b.size()));
  }
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(buffers)));
}

// Single quotes keep a path with spaces as one shell word.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Archives the whole corpus with an outside command; the time is the command's wall time.
void ArchiveWith(benchmark::State& state, const std::string& command_prefix) {
  // The command is the prefix, then the archive, then every corpus path, with standard output
  // discarded.
  const std::string archive = (fs::temp_directory_path() / "kivano-bench.zip").string();
  std::string command = command_prefix + " " + Quoted(archive);
  for (const std::string& path : TheCorpus().paths) (command += ' ') += Quoted(path);
  command += " > /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A non-zero exit marks the run as failed; with UseManualTime the reported time is this wall
    // time, process start included.
    if (std::system(command.c_str()) != 0) state.SkipWithError("the archiver failed");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::error_code ignored;
  state.counters["archive"] = static_cast<double>(fs::file_size(archive, ignored));
  // Executables and text together cover every file in paths.
  state.SetBytesProcessed(static_cast<std::int64_t>(
      state.iterations() * (TotalSize(Buffers(0)) + TotalSize(Buffers(1)))));
  fs::remove(archive, ignored);
}

void KivanoZipTool(benchmark::State& state) { ArchiveWith(state, KIVANO_ZIP_PATH); }

void PythonZipfile8(benchmark::State& state) {
  // An inline script: argv[1] is the archive, and each later path is stored under its base name at
  // level 8.
  ArchiveWith(state,
              "python3 -c \"import sys, zipfile, os\n"
              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=8) as z:\n"
              "    [z.write(p, os.path.basename(p)) for p in sys.argv[2:]]\"");
}

}  // namespace

// Arg 0 runs the executables and arg 1 the text, each for at least 3 seconds.
BENCHMARK(KivanoDeflate)->Arg(0)->Arg(1)->ArgName("text")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(ZlibDeflate8)->Arg(0)->Arg(1)->ArgName("text")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(LibdeflateDeflate8)->Arg(0)->Arg(1)->ArgName("text")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(KivanoCrc32)->Arg(0)->Arg(1)->ArgName("tables")->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCrc32)->Unit(benchmark::kMillisecond);
// A fixed 3 iterations, because each one starts an outside process.
BENCHMARK(KivanoZipTool)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PythonZipfile8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
