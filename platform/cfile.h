// The class library's CFile and CFileException over the device's files: open reports into an
// exception object, every other failure throws CFileException.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/mfc_types.h"
#include "platform/text.h"

class CFileException {
 public:
  enum Cause {
    none = 0,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };
  CFileException(int cause = none, TextView file_name = {}) : m_cause(cause), m_strFileName(file_name) {}
  int m_cause;
  Text m_strFileName;
};

struct CFileStatus {
  std::uint64_t m_size = 0;
  std::uint32_t m_attribute = 0;
};

class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  virtual ~CFile() = default;  // closes without throwing

  // False on failure, with the cause in *error when given.
  BOOL Open(TextView path, UINT flags, CFileException* error = nullptr);
  UINT Read(void* buffer, UINT count);
  void Write(const void* bytes, UINT count);
  std::uint64_t Seek(std::int64_t offset, UINT from);
  std::uint64_t GetLength() const;
  // The size field is all ones when the size cannot be read.
  BOOL GetStatus(CFileStatus& status) const;
  void Flush();
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }

  static void Remove(TextView path);

 private:
  [[noreturn]] void Throw(int cause) const;
  File file_;
  Text path_;
};
