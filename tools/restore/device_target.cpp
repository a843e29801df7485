// Path checks and the examination of a restore's target on the device.
#include "tools/restore/device_target.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "platform/device.h"
#include "platform/fs.h"
#include "tools/upx/packed_image.h"

void ContentFacts::Add(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t take = std::min(count, head.size() - head_length);
  std::copy_n(bytes, take, head.begin() + static_cast<std::ptrdiff_t>(head_length));
  head_length += take;
  size += count;
  crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

std::string PathRefusal(TextView device_path) {
  if (device_path.empty() || device_path[0] != u'\\') return "it is not a full device path";
  if (device_path.size() >= kMaxPath) return "it is longer than the phone's 259 characters";
  for (std::size_t at = 1;;) {
    std::size_t end = device_path.find(u'\\', at);
    if (end == TextView::npos) end = device_path.size();
    const TextView name = device_path.substr(at, end - at);
    std::string quoted = "\"";  // built up, not prepended: g++ 12 -O3 misreads that as overlap
    quoted += ToUtf8(name);
    quoted += '"';
    if (name == u".." || name == u".") return "it climbs with " + quoted;
    if (!IsDeviceName(name)) return quoted + " is no name the phone can hold";
    if (IsSymbolicLink(device_path.substr(0, end)))
      return ToUtf8(device_path.substr(0, end)) + " is a symbolic link";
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
  return "?";
}

TargetState CompareContents(const ContentFacts& device, const ContentFacts& copy) {
  if (device.size == copy.size && device.crc == copy.crc) return TargetState::Original;
  const auto names = [](const ContentFacts& packed, const ContentFacts& original) {
    const auto header = ReadPackedHeader(std::span(packed.head.data(), packed.head_length));
    return header && header->original_size == original.size && header->checksum == original.crc;
  };
  if (names(device, copy)) return TargetState::Packed;
  if (names(copy, device)) return TargetState::Unpacked;
  return TargetState::Different;
}

TargetState ExamineTarget(TextView device_path, const ContentFacts& copy, File& hold) {
  const std::uint32_t attributes = GetFileAttributes(device_path);
  if (attributes == kInvalidAttributes) {
    const TextView folder = device_path.substr(0, device_path.rfind(u'\\'));
    const std::uint32_t folder_attributes = folder.empty() ? kAttrDirectory : GetFileAttributes(folder);
    const bool has_folder = folder_attributes != kInvalidAttributes && (folder_attributes & kAttrDirectory);
    return has_folder ? TargetState::Missing : TargetState::NoFolder;
  }
  if (attributes & kAttrDirectory) return TargetState::NotAFile;
  if (!hold.Open(device_path, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting))
    return TargetState::InUse;
  ContentFacts device;
  static constexpr std::size_t kChunk = 64 * 1024;
  const auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  for (;;) {
    const auto n = hold.Read(buffer.get(), kChunk);
    if (!n) return TargetState::InUse;
    if (*n == 0) break;
    device.Add(buffer.get(), *n);
  }
  return CompareContents(device, copy);
}
