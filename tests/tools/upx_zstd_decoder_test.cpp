// The starters' Zstandard decoder against libzstd: frames of every shape the library writes, real
// programs, and damaged, cut or lying frames, which it must refuse or at worst decode wrongly
// (the packed form's checksum then refuses them) without a read or write outside its buffers.
#include <gtest/gtest.h>

#include <zstd.h>

#include <string>

#include "tools/upx/packed_form/filters.h"
#include "tools/upx/packed_form/zstd_decoder.h"
#include "upx_test_support.h"

namespace {

struct Settings {
  int level = 8;
  bool checksum = false;
  bool content_size = true;
  int window_log = 0;  // the library's choice
};

Bytes LibzstdFrame(const Bytes& data, const Settings& settings) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, settings.level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, settings.checksum);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, settings.content_size);
  if (settings.window_log) ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, settings.window_log);
  Bytes frame(ZSTD_compressBound(data.size()));
  const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), data.data(), data.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(size);
  return frame;
}

bool Decode(const Bytes& frame, Bytes& out) {
  Bytes workspace(kZstdWorkspaceSize);
  return ZstdDecode(frame.data(), frame.size(), out.data(), out.size(), workspace.data());
}

Bytes Repeated(const Bytes& part, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Filtered(Bytes program) {
  CallFilterEncode(program.data(), program.size());
  return program;
}

TEST(ZstdDecoder, DecodesWhatLibzstdEncodes) {
  const std::string text = "the quick brown fox jumps over the lazy dog 0123\n";
  const Bytes elf = SampleElf();
  const struct {
    const char* name;
    Bytes data;
    Settings settings;
  } cases[] = {
      {"one byte", {0x41}, {}},
      {"zeros (blocks of one byte repeated)", Zeros(300000), {}},
      {"random (stored blocks)", RandomBytes(200000, 5), {}},
      {"random repeated (far matches, repeated offsets)", Repeated(RandomBytes(50000, 6), 6), {19}},
      {"text", Repeated(Bytes(text.begin(), text.end()), 500), {3}},
      {"ELF, fastest (stored literals)", elf, {-5}},
      {"ELF, level 1", elf, {1}},
      {"ELF, level 19, with its checksum", elf, {19, true}},
      {"ELF without its size in the frame", elf, {8, false, false}},
      {"ELF, a window of 1 KiB", elf, {8, false, true, 10}},
      {"ls, filtered", Filtered(ReadHostFile("/usr/bin/ls")), {}},
      {"tar, filtered", Filtered(ReadHostFile("/usr/bin/tar")), {}},
      {"sed, filtered, level 15", Filtered(ReadHostFile("/usr/bin/sed")), {15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = LibzstdFrame(c.data, c.settings);
    Bytes out(c.data.size(), 0xEE);
    ASSERT_TRUE(Decode(frame, out));
    EXPECT_TRUE(out == c.data);
  }
}

// Every row runs under the sanitizers too: damage must never reach outside the buffers.
TEST(ZstdDecoder, RefusesOrStaysInBoundsOnDamagedFrames) {
  const Bytes data = Filtered(ReadHostFile("/usr/bin/sed"));
  const Bytes frame = LibzstdFrame(data, {});
  Bytes out(data.size());
  for (std::size_t cut = 0; cut < frame.size(); cut += 1 + cut / 8) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    EXPECT_FALSE(Decode(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)), out));
  }
  // A few bits are read by no decoder (the padding after a table description), so a change there
  // decodes to the same bytes; the packed form's checksum of the stream refuses those.
  int refused = 0, tried = 0;
  for (std::size_t at = 0; at < frame.size(); at += 1 + at / 64) {
    for (const std::uint8_t flip : {0x01, 0x80, 0x5A}) {
      Bytes damaged = frame;
      damaged[at] ^= flip;
      refused += !Decode(damaged, out) || out != data;
      ++tried;
    }
  }
  EXPECT_GE(refused, tried - tried / 100) << "of " << tried;
}

TEST(ZstdDecoder, RefusesFramesThatClaimOrHoldOtherThanTheirSize) {
  const Bytes data = SampleElf();
  const Bytes sized = LibzstdFrame(data, {});
  const Bytes unsized = LibzstdFrame(data, {8, false, false});
  Bytes longer(data.size() + 1), shorter(data.size() - 1), exact(data.size());
  EXPECT_FALSE(Decode(sized, longer)) << "a frame claiming less than the buffer";
  EXPECT_FALSE(Decode(sized, shorter)) << "a frame claiming more than the buffer";
  EXPECT_FALSE(Decode(unsized, longer)) << "a frame holding less than it should";
  EXPECT_FALSE(Decode(unsized, shorter)) << "a frame holding more than it should";
  Bytes trailing = sized;
  trailing.push_back(0);
  EXPECT_FALSE(Decode(trailing, exact)) << "bytes after the frame";
  Bytes skippable = sized;
  skippable[0] = 0x50;  // the magic of a skippable frame
  EXPECT_FALSE(Decode(skippable, exact));
  Bytes with_dictionary = LibzstdFrame(data, {});
  with_dictionary[4] |= 1;  // a one-byte dictionary number follows the descriptor
  with_dictionary.insert(with_dictionary.begin() + 5 + !(with_dictionary[4] & 0x20), 7);
  EXPECT_FALSE(Decode(with_dictionary, exact)) << "a dictionary this decoder does not have";
  EXPECT_TRUE(Decode(sized, exact));
  EXPECT_TRUE(exact == data);
}

}  // namespace
