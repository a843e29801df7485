// CFile over File: the class library's modes mapped to the device's open, failures as exceptions.
#include "platform/cfile.h"

#include <cerrno>
#include <cstdio>

#include "platform/fs.h"

BOOL CFile::Open(TextView path, UINT flags, CFileException* error) {
  Close();
  const UINT mode = flags & 0x3;
  const FileAccess access = mode == modeWrite ? FileAccess::Write
                            : mode == modeReadWrite ? FileAccess::ReadWrite
                                                    : FileAccess::Read;
  const UINT share_bits = flags & 0x70;
  const FileShare share = share_bits == shareDenyNone ? FileShare::ReadWrite
                          : share_bits == shareDenyWrite ? FileShare::Read
                                                         : FileShare::None;
  const FileDisposition disposition =
      !(flags & modeCreate) ? FileDisposition::OpenExisting
      : (flags & modeNoTruncate) ? FileDisposition::OpenAlways
                                 : FileDisposition::CreateAlways;
  errno = 0;
  if (!file_.Open(path, access, share, disposition)) {
    if (error) {
      const int cause = errno == ENOENT ? CFileException::fileNotFound
                        : errno == EACCES ? CFileException::accessDenied
                        : errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK
                            ? CFileException::sharingViolation
                            : CFileException::genericException;
      *error = CFileException(cause, path);
    }
    return FALSE;
  }
  path_ = Text(path);
  return TRUE;
}

void CFile::Throw(int cause) const { throw CFileException(cause, path_); }

UINT CFile::Read(void* buffer, UINT count) {
  const auto n = file_.Read(buffer, count);
  if (!n) Throw(CFileException::hardIO);
  return static_cast<UINT>(*n);
}

void CFile::Write(const void* bytes, UINT count) {
  if (file_.Write(bytes, count) != count) Throw(errno == ENOSPC ? CFileException::diskFull : CFileException::hardIO);
}

std::uint64_t CFile::Seek(std::int64_t offset, UINT from) {
  std::int64_t base = 0;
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
  if (file_.IsOpen() && !file_.Flush()) Throw(CFileException::hardIO);
}

void CFile::Close() {
  file_.Close();
  path_.clear();
}

void CFile::Remove(TextView path) {
  if (!DeleteFile(path)) throw CFileException(CFileException::accessDenied, path);
}
