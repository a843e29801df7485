// A device path from the run log as the device holds it now: whether the path may be written at
// all, and how the file there compares with the archive's copy. Every access goes through the
// platform's device paths, so the device's confinement holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/text.h"

// Why a restore must not write to this path, or an empty text when it may: it must be a full
// device path the phone could hold (under 260 characters, every name one the phone allows, no
// "." or "..", no name of over 255 bytes, ending in a full stop or blank, which the phone drops,
// or holding half a character), and no folder on the way nor the file itself may be a symbolic
// link. The phone
// has no links; one on the emulated device may lead out of it, and even one that stays inside
// would put the file somewhere the log does not name.
std::string PathRefusal(TextView device_path);

// Size, CRC-32, first and last bytes of some content: enough to tell an original from its packed
// form (the older form names the original in its header, the form that runs in its trailer).
struct ContentFacts {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::array<std::uint8_t, 16> head{};
  std::size_t head_length = 0;
  std::array<std::uint8_t, 32> tail{};  // the last bytes added, the latest at the end

  // Adds the next bytes of the content (at most 4 GiB at a time).
  void Add(const std::uint8_t* bytes, std::size_t count);
};

enum class TargetState {
  Original,    // holds the copy's bytes
  Packed,      // holds the packed form of the copy (the packer's header names its size and CRC)
  Unpacked,    // holds what the copy unpacks to: the run was a decompression
  Different,   // holds something else
  Missing,     // no file there, and its folder exists
  NoFolder,    // no file there, nor its folder
  NotAFile,    // a folder, FIFO, socket, device node or anything else that is not a regular file
  InUse,       // cannot be opened for this tool alone (another program has it open) or read
};
const char* TargetStateText(TargetState state);

// How the device's content relates to the copy's.
TargetState CompareContents(const ContentFacts& device, const ContentFacts& copy);

// The device files one listing has read in full, by device, inode, size and last-write time: a
// log that names one file on many rows has it read once, not once a row.
using FilesRead = std::map<std::array<std::int64_t, 5>, ContentFacts>;

// Looks at the file at a path PathRefusal accepted. A file that can be examined stays open in
// `hold`, sharing nothing, so that no packer or program starts on it before the restore is done.
// The copy's facts need only its size and CRC-32; its first bytes, which only tell the unpacked
// form of a packed copy, are asked of `copy_head` when nothing else matched. With `read`, a file
// read before is not read again. `examined_as`, when given, gets the held file's change stamp
// from before it was read: a restore replaces the file only while it still has it.
TargetState ExamineTarget(TextView device_path, ContentFacts& copy, const std::function<void(ContentFacts&)>& copy_head,
                          File& hold, FilesRead* read = nullptr,
                          std::optional<FileChangeStamp>* examined_as = nullptr);
