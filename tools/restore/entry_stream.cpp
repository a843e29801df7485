// Streaming an entry's data through zlib's raw inflate and its CRC-32, in fixed buffers.
#include "tools/restore/entry_stream.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

// Read buffers and inflate output buffers share this 64 KiB size.
constexpr std::size_t kChunk = 64 * 1024;

EntryReadResult Damaged(std::string problem) { return {EntryRead::Damaged, std::move(problem)}; }

// zlib's own allocations failing is memory running short, as anywhere else in the run, and not
// damage to the copy: it ends the run the same way.
int Checked(int zlib_status) {
  // Z_MEM_ERROR becomes bad_alloc; every other status is passed back to the caller.
  if (zlib_status == Z_MEM_ERROR) throw std::bad_alloc();
  return zlib_status;
}

// Counts and checks what reaches the sink; more bytes than the directory names is damage, found
// before any of them is passed on.
class CheckedSink {
 public:
  CheckedSink(const ZipEntry& entry, const ChunkSink& sink) : entry_(entry), sink_(sink) {}

  std::optional<EntryReadResult> Put(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return std::nullopt;
    // The excess is checked before the CRC or the sink sees the bytes, so written_ never passes
    // entry_.size and the subtraction cannot wrap.
    if (count > entry_.size - written_) return Damaged("it holds more bytes than its size");
    crc_ = crc32(crc_, bytes, static_cast<uInt>(count));
    written_ += count;
    // A sink failure is reported apart from damage, with the chunk already counted.
    if (!sink_(bytes, count)) return EntryReadResult{EntryRead::SinkFailed, {}};
    return std::nullopt;
  }

  EntryReadResult Finish() const {
    // Size is checked before the CRC, so short data is reported as short.
    if (written_ != entry_.size) return Damaged("it holds fewer bytes than its size");
    if (crc_ != entry_.crc) return Damaged("its CRC-32 does not match");
    return {EntryRead::Ok, {}};
  }

 private:
  const ZipEntry& entry_;
  const ChunkSink& sink_;
  std::uint64_t written_ = 0;
  // crc32 with a null buffer returns its starting value.
  uLong crc_ = crc32(0, nullptr, 0);
};

EntryReadResult ReadStored(const ArchiveFile& archive, const ZipEntry& entry, CheckedSink& out) {
  std::vector<std::uint8_t> buffer(kChunk);
  // The stored bytes are passed on in chunks: Put rejects any beyond the entry's size, and Finish
  // rejects any shortfall or CRC mismatch.
  for (std::uint64_t done = 0; done < entry.compressed_size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.compressed_size - done));
    if (!archive.ReadAt(entry.data_offset + done, buffer.data(), n)) return Damaged("its data cannot be read");
    if (auto stop = out.Put(buffer.data(), n)) return *stop;
    done += n;
  }
  return out.Finish();
}

EntryReadResult ReadDeflated(const ArchiveFile& archive, const ZipEntry& entry, CheckedSink& out) {
  z_stream stream{};
  if (Checked(inflateInit2(&stream, -MAX_WBITS)) != Z_OK) return Damaged("inflate could not start");
  // inflateEnd runs on every return once the initialisation has succeeded.
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  std::vector<std::uint8_t> in(kChunk), buffer(kChunk);
  std::uint64_t read = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // New input is read only once inflate has used up the previous chunk.
    if (stream.avail_in == 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.compressed_size - read));
      // The compressed bytes are used up before the stream's end marker.
      if (n == 0) return Damaged("its deflate data ends too early");
      if (!archive.ReadAt(entry.data_offset + read, in.data(), n)) return Damaged("its data cannot be read");
      read += n;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = Checked(inflate(&stream, Z_NO_FLUSH));
    // Z_BUF_ERROR only means no progress this round; the loop then refills the input or finds it
    // exhausted.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      return Damaged("its deflate data is damaged");
    // This round's output is the buffer size less what is left unused; an empty round is ignored
    // by Put.
    if (auto stop = out.Put(buffer.data(), buffer.size() - stream.avail_out)) return *stop;
  }
  // The stream must end exactly at the compressed size, with no input left over and none unread.
  if (stream.avail_in != 0 || read != entry.compressed_size)
    return Damaged("its deflate data ends before its compressed size");
  return out.Finish();
}

}  // namespace

std::optional<std::string> PeekEntryHead(const ArchiveFile& archive, const ZipEntry& entry, std::size_t count) {
  static constexpr std::size_t kMostRead = 64 * 1024;
  // count is capped at 64 and at the entry's size; for example, asking 16 bytes of a 10-byte entry
  // gives 10.
  count = static_cast<std::size_t>(std::min<std::uint64_t>({count, 64, entry.size}));
  if (!entry.problem.empty()) return std::nullopt;
  // Only up to the first 64 KiB of compressed data is read to find the head.
  const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(kMostRead, entry.compressed_size));
  if (entry.method == 0) {
    std::string head(count, '\0');
    // Stored data is the head itself, read straight from its offset.
    if (!archive.ReadAt(entry.data_offset, head.data(), count)) return std::nullopt;
    return head;
  }
  std::vector<std::uint8_t> in(available);
  if (!archive.ReadAt(entry.data_offset, in.data(), in.size())) return std::nullopt;
  z_stream stream{};
  if (Checked(inflateInit2(&stream, -MAX_WBITS)) != Z_OK) return std::nullopt;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  std::string head(count, '\0');
  stream.next_in = in.data();
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(head.data());
  stream.avail_out = static_cast<uInt>(count);
  // Output stops once the head is full; a stream yielding fewer bytes leaves avail_out nonzero and
  // gives nullopt.
  const int status = Checked(inflate(&stream, Z_SYNC_FLUSH));
  if ((status != Z_OK && status != Z_STREAM_END) || stream.avail_out != 0) return std::nullopt;
  return head;
}

EntryReadResult ReadEntry(const ArchiveFile& archive, const ZipEntry& entry, const ChunkSink& sink) {
  // A problem recorded for the entry is reported as damage without reading its data.
  if (!entry.problem.empty()) return Damaged(entry.problem);
  CheckedSink out(entry, sink);
  // Any method other than 0 is read as deflate.
  return entry.method == 0 ? ReadStored(archive, entry, out) : ReadDeflated(archive, entry, out);
}
