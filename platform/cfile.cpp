// CFile over File: the class library's modes mapped to the device's open, failures as exceptions.
#include "platform/cfile.h"

#include <cerrno>
#include <cstdio>

#include "platform/fs.h"

namespace {

// Every cause not listed, including FileError::Other, becomes genericException.
int CauseOf(FileError error) {
  switch (error) {
    case FileError::None: return CFileException::none;
    case FileError::NotFound: return CFileException::fileNotFound;
    case FileError::AccessDenied: return CFileException::accessDenied;
    case FileError::SharingViolation: return CFileException::sharingViolation;
    case FileError::Other: break;
  }
  return CFileException::genericException;
}

}  // namespace

// Close comes first, so a failed open leaves the object closed with no path, and the caller learns
// of the failure only through the return value and *error, never by a throw.
BOOL CFile::Open(TextView path, UINT flags, CFileException* error) {
  Close();
  // The low two bits pick the access: 0x1002 (modeReadWrite | modeCreate) gives 2 and so
  // ReadWrite, while 3, with both bits set, falls back to Read.
  const UINT mode = flags & 0x3;
  const FileAccess access = mode == modeWrite ? FileAccess::Write
                            : mode == modeReadWrite ? FileAccess::ReadWrite
                                                    : FileAccess::Read;
  // Only shareDenyNone and shareDenyWrite let others in; shareCompat, shareExclusive and
  // shareDenyRead all become FileShare::None.
  const UINT share_bits = flags & 0x70;
  const FileShare share = share_bits == shareDenyNone ? FileShare::ReadWrite
                          : share_bits == shareDenyWrite ? FileShare::Read
                                                         : FileShare::None;
  // Without modeCreate, modeNoTruncate is ignored and the file must exist; with modeCreate alone
  // an existing file is truncated.
  const FileDisposition disposition =
      !(flags & modeCreate) ? FileDisposition::OpenExisting
      : (flags & modeNoTruncate) ? FileDisposition::OpenAlways
                                 : FileDisposition::CreateAlways;
  const FileError failure = file_.TryOpen(path, access, share, disposition);
  if (failure != FileError::None) {
    if (error) *error = CFileException(CauseOf(failure), path);
    return FALSE;
  }
  // The path is kept only after a successful open, so that later throws can name the file.
  path_ = Text(path);
  return TRUE;
}

void CFile::Throw(int cause) const { throw CFileException(cause, path_); }

UINT CFile::Read(void* buffer, UINT count) {
  // A short or zero count is returned as is; only an empty result from File::Read throws.
  const auto n = file_.Read(buffer, count);
  if (!n) Throw(CFileException::hardIO);
  return static_cast<UINT>(*n);
}

void CFile::Write(const void* bytes, UINT count) {
  // errno is read right after the failed write to tell a full disk from any other failure.
  if (file_.Write(bytes, count) != count) Throw(errno == ENOSPC ? CFileException::diskFull : CFileException::hardIO);
}

std::uint64_t CFile::Seek(std::int64_t offset, UINT from) {
  std::int64_t base = 0;
  // A position or size that cannot be read counts as 0, and any other `from` means begin. With
  // end, a size of 100 and an offset of -10, the target is 90; a target below 0 throws badSeek.
  if (from == current) base = static_cast<std::int64_t>(file_.Position().value_or(0));
  if (from == end) base = static_cast<std::int64_t>(file_.Size().value_or(0));
  const std::int64_t to = base + offset;
  if (to < 0 || !file_.Seek(static_cast<std::uint64_t>(to))) Throw(CFileException::badSeek);
  return static_cast<std::uint64_t>(to);
}

std::uint64_t CFile::GetLength() const {
  const auto size = file_.Size();
  if (!size) Throw(CFileException::hardIO);
  return *size;
}

BOOL CFile::GetStatus(CFileStatus& status) const {
  const auto info = file_.Info();
  status.m_size = info ? info->size : ~std::uint64_t{0};
  status.m_attribute = info ? info->attributes : 0;
  return info.has_value();
}

void CFile::Flush() {
  // Flushing a closed file does nothing.
  if (file_.IsOpen() && !file_.Flush()) Throw(CFileException::hardIO);
}

void CFile::Close() {
  file_.Close();
  path_.clear();
}

void CFile::Remove(TextView path) {
  // Every failure to delete is reported as accessDenied, whatever its cause.
  if (!DeleteFile(path)) throw CFileException(CFileException::accessDenied, path);
}
