// Files the run makes in its work folder: the run log under a name nobody can guess, and the
// removal of a made file (the log, a copy) only while it is still the file the run made. The
// copies themselves are made through a replacement (platform/replace.h); the folder itself and
// what to keep are backup.h's.
#pragma once

#include <optional>

#include "platform/file_identity.h"
#include "platform/text.h"

// A file this run made: where it is and which file it is, so that whatever has taken its name
// since (the user's archive, another program's file) is never taken for it.
struct MadeFile {
  Text path;
  FileIdentity identity;
};

// A hidden name, ".kv~" and random hex digits, for a new file in `folder`, cut short so that
// the path stays within the phone's 259 characters: a name that fits there never fails for the
// want of room for its temporary one. Where fewer than five characters are left it is hex digits
// alone. Empty when not even one character fits.
Text TemporaryPath(TextView folder);
// Whether a name is one TemporaryPath gives (with the ".kv~" mark): the leftover of a run that
// was killed before it could rename or delete it.
bool IsTemporaryName(TextView name);

// Creates an empty file under a fresh temporary name in `folder`, failing rather than opening a
// file or link already there. Nothing when no such file could be made.
std::optional<MadeFile> CreateTemporaryFile(TextView folder);

// Deletes the file only when its path still leads to the file that was made; true when it did.
bool RemoveMadeFile(const MadeFile& file);
