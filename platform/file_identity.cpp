// File identity through an open descriptor, so the path resolves exactly as every other access.
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/file.h"

std::optional<FileIdentity> IdentityOf(TextView device_path) {
  File file;
  if (!file.Open(device_path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting))
    return std::nullopt;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
