// Path checks and the examination of a restore's target on the device.
#include "tools/restore/device_target.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "platform/device.h"
#include "platform/fs.h"
#include "tools/restore/device_files.h"
#include "platform/shown_text.h"
#include "tools/upx/packed_form/trailer.h"
#include "tools/upx/packed_image.h"

void ContentFacts::Add(const std::uint8_t* bytes, std::size_t count) {
  // Only the first 16 bytes ever added are kept; once head is full, take is 0.
  const std::size_t take = std::min(count, head.size() - head_length);
  std::copy_n(bytes, take, head.begin() + static_cast<std::ptrdiff_t>(head_length));
  head_length += take;
  // The tail slides: the bytes kept move forward and the newest fill the end.
  const std::size_t fresh = std::min(count, tail.size());
  // With a 32-byte tail and 10 new bytes, old bytes 10–31 move to 0–21. With 40 new bytes, fresh
  // is 32 and nothing old is kept.
  std::copy(tail.begin() + static_cast<std::ptrdiff_t>(fresh), tail.end(), tail.begin());
  // bytes + count - fresh picks the last `fresh` bytes of this call.
  std::copy_n(bytes + count - fresh, fresh, tail.end() - static_cast<std::ptrdiff_t>(fresh));
  size += count;
  // The CRC continues from the previous call's value, and 0 is crc32's own starting value.
  crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

namespace {

// What makes one name of a path unfit, or nothing.
std::string NameRefusal(TextView name) {
  std::string quoted = "\"";  // built up, not prepended: g++ 12 -O3 misreads that as overlap
  quoted += Shown(name);
  quoted += '"';
  if (name == u".." || name == u".") return "it climbs with " + quoted;
  if (!IsDeviceName(name)) return quoted + " is no name the phone can hold";
  // The host keeps at most 255 bytes a name.
  if (ToUtf8(name).size() > 255) return quoted + " is longer than 255 bytes";
  // The phone drops them, so the file would be another's to the phone than to this tool.
  if (name.back() == u'.' || name.back() == u' ') return quoted + " ends in a full stop or blank";
  // The name is scanned as UTF-16 units: a lone low surrogate, or a high one not followed by a low
  // one, is refused. A valid pair is skipped as one character.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool high = name[i] >= 0xD800 && name[i] <= 0xDBFF, low = name[i] >= 0xDC00 && name[i] <= 0xDFFF;
    if (low || (high && (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)))
      return quoted + " holds half a character";
    if (high) ++i;
  }
  return {};
}

}  // namespace

std::string PathRefusal(TextView device_path) {
  // Only paths starting at the root with a backslash are accepted.
  if (device_path.empty() || device_path[0] != u'\\') return "it is not a full device path";
  if (device_path.size() >= kMaxPath) return "it is longer than the phone's 259 characters";
  // Each name between backslashes is checked, and so is the prefix ending at it; for example,
  // "\a\b" checks "a" and "\a", then "b" and "\a\b".
  for (std::size_t at = 1;;) {
    std::size_t end = device_path.find(u'\\', at);
    if (end == TextView::npos) end = device_path.size();
    if (std::string refusal = NameRefusal(device_path.substr(at, end - at)); !refusal.empty()) return refusal;
    // Checking every prefix finds a link anywhere on the way, including at the last name.
    if (IsSymbolicLink(device_path.substr(0, end))) return Shown(device_path.substr(0, end)) + " is a symbolic link";
    if (end == device_path.size()) return {};
    at = end + 1;
  }
}

const char* TargetStateText(TargetState state) {
  switch (state) {
    case TargetState::Original: return "already the original";
    case TargetState::Packed: return "packed form of the original";
    case TargetState::Unpacked: return "unpacked form of the original";
    case TargetState::Different: return "different";
    case TargetState::Missing: return "missing";
    case TargetState::NoFolder: return "missing, and so is its folder";
    case TargetState::NotAFile: return "not a file";
    case TargetState::InUse: return "in use or unreadable";
  }
  // This is reached only for a value outside the listed states.
  return "?";
}

TargetState CompareContents(const ContentFacts& device, const ContentFacts& copy) {
  // Equal size and CRC-32 are taken to mean the same content.
  if (device.size == copy.size && device.crc == copy.crc) return TargetState::Original;
  // The lambda tests whether `packed` names `original` as its unpacked content, first through a
  // header in its first bytes and then through a trailer in its last bytes.
  const auto names = [](const ContentFacts& packed, const ContentFacts& original) {
    const auto header = ReadPackedHeader(std::span(packed.head.data(), packed.head_length));
    // A header that is found decides the answer alone; the trailer is then not tried.
    if (header) return header->original_size == original.size && header->checksum == original.crc;
    PackedTrailer trailer;
    // Content shorter than the tail would leave zero fill in it, so such content is never judged
    // by a trailer.
    return packed.size >= packed.tail.size() && ParseTrailer(packed.tail.data(), packed.size, trailer) &&
           trailer.original_size == original.size && trailer.original_crc == original.crc;
  };
  if (names(device, copy)) return TargetState::Packed;
  // The same test is run the other way round: the copy is the packed form, and the device holds
  // what it unpacks to.
  if (names(copy, device)) return TargetState::Unpacked;
  return TargetState::Different;
}

TargetState ExamineTarget(TextView device_path, ContentFacts& copy, const std::function<void(ContentFacts&)>& copy_head,
                          File& hold, FilesRead* read, std::optional<FileChangeStamp>* examined_as) {
  // EntryKindAt does not follow a last link, so a link at the target is Other and counts as
  // NotAFile.
  switch (EntryKindAt(device_path)) {
    case EntryKind::Missing: return TargetState::Missing;
    case EntryKind::NoFolder: return TargetState::NoFolder;
    case EntryKind::Folder:
    case EntryKind::Other: return TargetState::NotAFile;
    case EntryKind::File: break;
  }
  // Opening refuses anything but a regular file, should one have taken the file's place by now.
  if (!hold.Open(device_path, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting))
    return TargetState::InUse;
  // The stamp is taken after opening and before any read, so it describes the content about to be
  // examined.
  if (examined_as) {
    *examined_as = hold.ChangeStamp();
    if (!*examined_as) return TargetState::InUse;
  }
  struct stat st {};
  // Without a `read` map, or if fstat fails, `known` is false and the key built below is never
  // used.
  const bool known = read && fstat(hold.Descriptor(), &st) == 0;
  const FilesRead::key_type key = {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                                   st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  const auto seen = known ? read->find(key) : FilesRead::iterator();
  ContentFacts device;
  if (known && seen != read->end()) {
    device = seen->second;
  } else {
    static constexpr std::size_t kChunk = 64 * 1024;
    const auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
    for (;;) {
      const auto n = hold.Read(buffer.get(), kChunk);
      // A read failing partway through counts as InUse, and nothing is cached.
      if (!n) return TargetState::InUse;
      if (*n == 0) break;
      device.Add(buffer.get(), *n);
    }
    // Only files read to their end are recorded, keyed by device, inode, size and last-write time.
    if (known) read->emplace(key, device);
  }
  const TargetState state = CompareContents(device, copy);
  // The copy's head is asked for only when nothing matched and it is still empty. It is kept in
  // `copy`, so later calls with the same copy do not ask again.
  if (state != TargetState::Different || copy.head_length > 0 || !copy_head) return state;
  copy_head(copy);
  return CompareContents(device, copy);
}
