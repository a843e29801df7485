// An open file of the device with the phone's share modes emulated, as the file services of the
// phone give it: counts and success flags, no exceptions. CFile (platform/cfile.h) builds on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text.h"

class Device;

// Attribute bits of the phone's file information.
constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;
constexpr std::uint32_t kAttrNormal = 0x80;
constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;

// File times count 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
using FileTime = std::uint64_t;
FileTime FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds = 0);

struct FileInfo {
  std::uint32_t attributes = 0;
  FileTime creation_time = 0;
  FileTime access_time = 0;
  FileTime write_time = 0;
  std::uint64_t size = 0;
};

// What moves whenever a file's bytes change: its size and its modification and change times.
// The change time moves even when a writer puts the modification time back.
struct FileChangeStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileChangeStamp&) const = default;
};

enum class FileAccess { Read, Write, ReadWrite };
// Who else may have the file open while this handle is: nobody, readers, or anyone.
enum class FileShare { None, Read, ReadWrite };
enum class FileDisposition {
  OpenExisting,  // fails when missing
  CreateAlways,  // creates or truncates
  OpenAlways,    // opens, creating when missing
  CreateNew,     // creates; fails when an entry of that name (a link too) already exists
};

// Why an open failed, in the kinds the phone's file services tell apart (their last-error codes);
// None when it did not.
enum class FileError {
  None,
  NotFound,          // not a device path, or nothing of that name
  AccessDenied,      // not a regular file, or no permission
  SharingViolation,  // another handle's share mode, or this one's, forbids the open
  Other,             // anything else the host refused (a full disk, a link where one may create)
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens a device path. Fails when the path is not a device path, the file is missing (for
  // OpenExisting), is not a regular file (a folder, FIFO, socket or device node: never opened,
  // so never waited for), or the share mode clashes with another open handle of any process:
  // sharing nothing fails while anyone else has the file open; sharing reads only fails while
  // anyone has it open for writing. Links are followed inside the device root only; a
  // disposition that may create fails on a link as the last component rather than write through
  // it. On the current device, or on the one given.
  FileError TryOpen(TextView device_path, FileAccess access, FileShare share,
                    FileDisposition disposition);
  FileError TryOpen(const Device& device, TextView device_path, FileAccess access,
                    FileShare share, FileDisposition disposition);
  // TryOpen for callers that want errno as the host's own calls leave it: ENOENT missing, EACCES
  // not a file or no access, EAGAIN a sharing clash, EIO anything else.
  bool Open(TextView device_path, FileAccess access, FileShare share, FileDisposition disposition);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Bytes written at the current position; fewer than asked when the write failed.
  std::size_t Write(const void* bytes, std::size_t count);
  // Bytes read at the current position (0 at the end), or nothing when the read failed.
  std::optional<std::size_t> Read(void* buffer, std::size_t capacity);
  // Moves to an absolute offset.
  bool Seek(std::uint64_t offset);
  std::optional<std::uint64_t> Position() const;
  std::optional<std::uint64_t> Size() const;
  std::optional<FileInfo> Info() const;
  // The file's change stamp now. Kernels before 6.13 stamp changes with a clock that moves in
  // ticks of a few milliseconds: a second change within the tick of the first one may leave it
  // as it was.
  std::optional<FileChangeStamp> ChangeStamp() const;
  // Cuts the file at its current position.
  bool Truncate();
  // Pushes written bytes to the disk (fsync): the sync a new file needs before it is renamed
  // over an old one, so that a crash leaves either whole file, never an empty one.
  bool Flush();

  // The device path of the open file with every link on the way resolved: where the file really
  // lies, for writing its replacement beside it. Nothing when closed or when the file has a name
  // the device cannot show.
  std::optional<Text> DevicePath() const;

  int Descriptor() const { return fd_; }
  // Platform only: takes over a descriptor of a regular file opened elsewhere in platform/,
  // with the host name its hidden flag comes from.
  void AdoptDescriptor(int fd, std::string host_name);

 private:
  int fd_ = -1;
  std::string name_;  // the host entry's name, for the hidden flag
};
