// The packer stand-in's codec in memory, without processes, files or syncs: packing MB/s at -1
// and -9 and unpacking MB/s (the starter's own decoder, as -d runs it) over the corpus's programs.
// Usage: kivano_upx_codec_bench [PROGRAMS_DIR] [ROUNDS]; the median of the rounds is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/upx/packed_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// For an even count it takes the upper middle, e.g. {1, 2, 3, 4} gives 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : KIVANO_DEFAULT_PROGRAMS;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<Bytes> programs;
  std::size_t total = 0;
  // Every entry in the folder is read whole as one program, in directory iteration order.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    programs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    total += programs.back().size();
  }
  std::printf("%zu programs, %zu bytes, %d rounds\n\n| work | MB/s (original bytes) | total bytes |\n|---|---|---|\n",
              programs.size(), total, rounds);
  // Both levels time packing; only Best goes on to time unpacking of its own output.
  for (const PackLevel level : {PackLevel::Fast, PackLevel::Best}) {
    std::vector<double> seconds;
    std::vector<Bytes> packed;
    std::size_t size = 0;
    for (int round = 0; round < rounds; ++round) {
      packed.clear();
      size = 0;
      const auto start = Clock::now();
      for (const Bytes& program : programs) {
        PackResult result = PackProgram(program, level);
        // A program that was not packed counts at its original size, so size is the total after
        // the run.
        size += result.outcome == PackOutcome::Packed ? result.image.size() : program.size();
        // packed keeps only the last round's images, which the unpack rounds reuse.
        packed.push_back(std::move(result.image));
      }
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Throughput is measured against the original bytes, e.g. 50 MB packed in a median 2 s prints
    // 25.00.
    std::printf("| pack %s | %.2f | %zu |\n", level == PackLevel::Fast ? "-1" : "-9", total / 1e6 / Median(seconds), size);
    if (level == PackLevel::Fast) continue;
    seconds.clear();
    for (int round = 0; round < rounds; ++round) {
      const auto start = Clock::now();
      for (const Bytes& image : packed)
        if (!image.empty() && UnpackImage(image).outcome != UnpackOutcome::Unpacked) return 1;
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("| unpack (-9 form, checks included) | %.2f | |\n", total / 1e6 / Median(seconds));
  }
  return 0;
}
