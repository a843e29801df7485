// Packed shared libraries as bytes and as the packer's job: what the packed file keeps for the
// loader, -d giving back the original byte for byte, damage found, and the libraries refused with
// their reasons. Loading them for real is upx_library_load_test.cpp.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tools/upx/checksum.h"
#include "tools/upx/library_start/library_params.h"
#include "tools/upx/library_start_image.h"
#include "tools/upx/packed_image.h"
#include "tools/upx/packed_library.h"
#include "tools/upx/packer_job.h"
#include "upx_test_support.h"

namespace {

const Text kFile = u"\\My Documents\\packme.dll";
const std::string kFixtures = KIVANO_LIBRARY_FIXTURES;

template <typename T>
T Read(const Bytes& bytes, std::uint64_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::vector<Elf64_Phdr> Segments(const Bytes& elf) {
  const auto header = Read<Elf64_Ehdr>(elf, 0);
  std::vector<Elf64_Phdr> segments;
  for (unsigned i = 0; i < header.e_phnum; ++i)
    segments.push_back(Read<Elf64_Phdr>(elf, header.e_phoff + i * sizeof(Elf64_Phdr)));
  return segments;
}

std::vector<Elf64_Dyn> DynamicEntries(const Bytes& elf) {
  std::vector<Elf64_Dyn> entries;
  for (const Elf64_Phdr& ph : Segments(elf))
    if (ph.p_type == PT_DYNAMIC)
      for (std::uint64_t at = ph.p_offset; at < ph.p_offset + ph.p_filesz; at += sizeof(Elf64_Dyn))
        entries.push_back(Read<Elf64_Dyn>(elf, at));
  return entries;
}

// The loader's view: every loaded segment but the code holds the same bytes at the same address,
// the code keeps its address and size in memory with no bytes in the file, offsets stay congruent
// to addresses, the new segment comes last and highest, and DT_INIT names an address in it.
TEST(PackedLibrary, KeepsWhatTheLoaderReadsAndAddsOneSegmentOnTop) {
  for (const char* name : {"libpackme.so.1", "libpackme_noinit.so.1"}) {
    SCOPED_TRACE(name);
    const Bytes original = ReadHostFile(kFixtures + "/" + name);
    const LibraryPackResult packed = PackLibrary(original, PackLevel::Fast, "packme.dll");
    ASSERT_EQ(packed.outcome, PackOutcome::Packed) << packed.refusal;
    EXPECT_LT(packed.image.size(), original.size());

    const auto before = Segments(original);
    const auto after = Segments(packed.image);
    ASSERT_EQ(after.size(), before.size() + 1);
    std::uint64_t old_top = 0, dynamic = 0;
    for (const Elf64_Phdr& ph : before) {
      if (ph.p_type == PT_LOAD) old_top = std::max(old_top, ph.p_vaddr + ph.p_memsz);
      if (ph.p_type == PT_DYNAMIC) dynamic = ph.p_vaddr;
    }
    std::size_t loads = 0;
    std::uint64_t highest = 0;
    for (std::size_t i = 0, j = 0; i < after.size(); ++i) {
      const Elf64_Phdr& ph = after[i];
      if (ph.p_type == PT_LOAD) {
        EXPECT_EQ(ph.p_offset % 4096, ph.p_vaddr % 4096);
        EXPECT_TRUE(loads == 0 || ph.p_vaddr > highest) << "loads in ascending order";
        highest = ph.p_vaddr;
        ++loads;
        if (ph.p_vaddr >= old_top) continue;  // the new one
      }
      const Elf64_Phdr& old = before[j++];
      EXPECT_EQ(ph.p_type, old.p_type);
      EXPECT_EQ(ph.p_vaddr, old.p_vaddr);
      EXPECT_EQ(ph.p_memsz, old.p_memsz);
      if (ph.p_flags & PF_X) {
        EXPECT_EQ(ph.p_filesz, 0u);
        continue;
      }
      ASSERT_EQ(ph.p_filesz, old.p_filesz);
      // Byte for byte, but for the ELF header (where the program headers lie now) and the one
      // dynamic entry checked below.
      for (std::uint64_t k = 0; k < ph.p_filesz; ++k)
        if (ph.p_vaddr + k >= sizeof(Elf64_Ehdr) && packed.image[ph.p_offset + k] != original[old.p_offset + k]) {
          EXPECT_GE(ph.p_vaddr + k, dynamic) << "segment " << i;
          EXPECT_LT(ph.p_vaddr + k, dynamic + 512) << "segment " << i;
        }
    }
    EXPECT_EQ(loads, 5u);
    const Elf64_Phdr& top = after[4];
    ASSERT_EQ(top.p_type, PT_LOAD);
    EXPECT_EQ(top.p_offset + top.p_filesz, packed.image.size());
    EXPECT_EQ(top.p_flags, static_cast<std::uint32_t>(PF_R | PF_X));

    const auto old_entries = DynamicEntries(original);
    const auto new_entries = DynamicEntries(packed.image);
    ASSERT_EQ(old_entries.size(), new_entries.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < new_entries.size(); ++i) {
      if (std::memcmp(&old_entries[i], &new_entries[i], sizeof(Elf64_Dyn)) == 0) continue;
      ++changed;
      EXPECT_EQ(new_entries[i].d_tag, DT_INIT);
      EXPECT_GE(new_entries[i].d_un.d_ptr, top.p_vaddr);
      EXPECT_LT(new_entries[i].d_un.d_ptr, top.p_vaddr + top.p_memsz);
    }
    EXPECT_EQ(changed, 1u);
  }
}

// Each level codes the code as it codes a program (-1 Zstandard, -9 LZMA) behind the start routine
// that carries that decoder. -d gives the original back at both levels, and packing refuses a
// packed library. Damage anywhere in the start segment is found or, where -d does not need the
// bytes (the start routine's code, the moved program headers), still gives the original: never
// anything else.
TEST(PackedLibrary, UnpacksByteForByteAndFindsDamage) {
  for (const char* name : {"libpackme.so.1", "libpackme_noinit.so.1"}) {
    for (const PackLevel level : {PackLevel::Fast, PackLevel::Best}) {
      SCOPED_TRACE(std::string(name) + (level == PackLevel::Fast ? " -1" : " -9"));
      const Bytes original = ReadHostFile(kFixtures + "/" + name);
      const LibraryPackResult packed = PackLibrary(original, level, "packme.dll");
      ASSERT_EQ(packed.outcome, PackOutcome::Packed);
      const UnpackResult back = UnpackImage(packed.image);
      ASSERT_EQ(back.outcome, UnpackOutcome::Unpacked);
      EXPECT_TRUE(std::ranges::equal(back.original, original));
      EXPECT_TRUE(IsPackedImage(packed.image));
      // The trailer names the whole original, as a packed program's does: what kivano-restore
      // knows a packed file by.
      const auto trailer = ReadPackedTrailer(packed.image);
      ASSERT_TRUE(trailer.has_value());
      EXPECT_EQ(trailer->original_size, original.size());
      EXPECT_EQ(trailer->original_crc, Crc32(original));
      EXPECT_EQ(trailer->codec, CodecFor(level));
      EXPECT_EQ(PackProgram(packed.image, level).outcome, PackOutcome::AlreadyPacked);

      const std::uint64_t start = Segments(packed.image)[4].p_offset;
      const std::span<const std::uint8_t> routine = LibraryStartImage(trailer->codec).image;
      ASSERT_LT(start + routine.size(), packed.image.size());
      EXPECT_TRUE(std::equal(routine.begin() + sizeof(LibraryParams), routine.end(),
                             packed.image.begin() + static_cast<std::ptrdiff_t>(start + sizeof(LibraryParams))))
          << "the start routine of its own codec, after the record";
      for (std::uint64_t at = start; at < packed.image.size(); at += 997) {
        Bytes damaged = packed.image;
        damaged[at] ^= 0x20;
        SCOPED_TRACE(at - start);
        const UnpackResult result = UnpackImage(damaged);
        EXPECT_TRUE(result.outcome != UnpackOutcome::Unpacked || std::ranges::equal(result.original, original));
      }
    }
  }
}

// One start routine per codec, each within the budget every packed library pays, its entry after
// the record; none for a codec there is no decoder for.
TEST(PackedLibrary, EachStartRoutineFitsTheBudget) {
  for (const std::uint8_t codec : {kCodecLzma, kCodecZstd}) {
    SCOPED_TRACE(int{codec});
    const LibraryStart routine = LibraryStartImage(codec);
    EXPECT_GT(routine.image.size(), sizeof(LibraryParams));
    EXPECT_LE(routine.image.size(), 8192u);
    EXPECT_GE(routine.entry, sizeof(LibraryParams));
    EXPECT_LT(routine.entry, routine.image.size());
  }
  EXPECT_FALSE(std::ranges::equal(LibraryStartImage(kCodecLzma).image, LibraryStartImage(kCodecZstd).image));
  EXPECT_TRUE(LibraryStartImage(kCodecCount).image.empty());
}

// A library damaged anywhere in its headers and tables is refused or packed, never read out of
// bounds, and whatever is packed gives the damaged bytes back.
TEST(PackedLibrary, DamagedHeadersAndTablesAreRefusedOrPackedFaithfully) {
  const Bytes original = ReadHostFile(kFixtures + "/libpackme.so.1");
  const auto header = Read<Elf64_Ehdr>(original, 0);
  std::vector<std::uint64_t> places;
  for (std::uint64_t at = 0; at < 64; at += 2) places.push_back(at);
  for (std::uint64_t at = header.e_phoff; at < header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr); at += 7)
    places.push_back(at);
  for (std::uint64_t at = header.e_shoff; at < original.size(); at += 23) places.push_back(at);
  for (const Elf64_Phdr& ph : Segments(original))
    if (ph.p_type == PT_DYNAMIC)
      for (std::uint64_t at = ph.p_offset; at < ph.p_offset + ph.p_filesz; at += 11) places.push_back(at);
  unsigned packed_count = 0;
  for (const std::uint64_t at : places) {
    for (const std::uint8_t flip : {0x01, 0xFF}) {
      Bytes damaged = original;
      damaged[at] ^= flip;
      const LibraryPackResult packed = PackLibrary(damaged, PackLevel::Fast, "packme.dll");
      if (packed.outcome != PackOutcome::Packed) continue;
      ++packed_count;
      const UnpackResult back = UnpackImage(packed.image);
      ASSERT_EQ(back.outcome, UnpackOutcome::Unpacked) << at;
      EXPECT_TRUE(std::ranges::equal(back.original, damaged)) << at;
    }
  }
  EXPECT_GT(packed_count, 0u);

  // Section names that claim no bytes in the file, at an offset far beyond it.
  Bytes names_elsewhere = original;
  Elf64_Shdr names = Read<Elf64_Shdr>(original, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr));
  names.sh_type = SHT_NOBITS;
  names.sh_offset = std::uint64_t{1} << 40;
  std::memcpy(names_elsewhere.data() + header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr), &names, sizeof names);
  EXPECT_EQ(PackLibrary(names_elsewhere, PackLevel::Fast, "packme.dll").outcome, PackOutcome::NotAProgram);
}

// What cannot be packed so that it still loads is refused with the reason and left as it was.
TEST(PackedLibrary, RefusesWhatCannotLoadPackedAndSaysWhy) {
  Bytes pe = Zeros(40000);
  pe[0] = 'M';
  pe[1] = 'Z';
  const struct {
    const char* name;
    Bytes bytes;
    std::string reason;
  } cases[] = {
      {"IFUNC", ReadHostFile(kFixtures + "/libifunc.so"),
       "is a shared library with code that runs during relocation (IFUNC), which cannot be packed"},
      {"text relocations", ReadHostFile(kFixtures + "/libtextrel.so"),
       "is a shared library with text relocations, which cannot be packed"},
      {"the C library", ReadHostFile("/lib/x86_64-linux-gnu/libc.so.6"),
       "is the C library or the dynamic loader, whose code runs before any start routine could"},
      {"the loader", ReadHostFile("/lib64/ld-linux-x86-64.so.2"),
       "is the C library or the dynamic loader, whose code runs before any start routine could"},
      {"PE named .dll", pe, "is a Windows (PE) program, a format this packer cannot pack"},
      {"data named .dll", RandomBytes(40000, 7), "is not a program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    WriteHostFile(device.Host(kFile), c.bytes);
    const PackerJobResult result = RunPackerJob({u"-9", kFile}, PackerKnobs{});
    EXPECT_EQ(result.exit_code, kPackerRefused);
    EXPECT_EQ(result.messages.back(), "refused: \\My Documents\\packme.dll " + c.reason + "; left unchanged");
    EXPECT_TRUE(ReadHostFile(device.Host(kFile)) == c.bytes);
  }
}

// Through the job, a library is packed in place like a program and unpacked again.
TEST(PackedLibrary, PacksAndUnpacksInPlaceThroughTheJob) {
  TempDevice device;
  const Bytes original = ReadHostFile(kFixtures + "/libpackme.so.1");
  WriteHostFile(device.Host(kFile), original);
  PackerJobResult result = RunPackerJob({u"-1", kFile}, PackerKnobs{});
  ASSERT_EQ(result.exit_code, kPackerDone) << result.messages.back();
  const Bytes packed = ReadHostFile(device.Host(kFile));
  EXPECT_LT(packed.size(), original.size());
  EXPECT_TRUE(result.messages.back().starts_with("packed " + std::to_string(original.size()) + " -> " +
                                                std::to_string(packed.size()) + " bytes ("))
      << result.messages.back();
  result = RunPackerJob({u"-9", kFile}, PackerKnobs{});
  EXPECT_EQ(result.messages.back(), "refused: \\My Documents\\packme.dll is already packed; left unchanged");
  result = RunPackerJob({u"-d", kFile}, PackerKnobs{});
  ASSERT_EQ(result.exit_code, kPackerDone);
  EXPECT_TRUE(ReadHostFile(device.Host(kFile)) == original);
}

}  // namespace
