// Small facts about files that the list and the packing run share: where the program lies, how
// large a file is (0 when it cannot be opened for exclusive reading), size texts and path parts.
#pragma once

#include <cstdint>

#include "platform/text.h"

Text GetProgramPath();
// Folder of the program file without its trailing backslash; "" for a program in the root.
Text GetProgramFolder();
// Size in bytes (low 32 bits, signed), 0 when the file cannot be opened sharing nothing,
// -1 when its size cannot be read.
std::int32_t QueryFileSize(TextView path);
// "" for n <= 0, else "%d Bytes", "%0.2lf KB" or "%0.2lf MB".
Text FormatSizeText(std::int32_t n);
Text GetFileSizeText(TextView path);

struct PathParts {
  Text folder;  // up to and including the last backslash
  Text name;    // the rest
};
PathParts SplitPath(TextView path);
// True when the path names an existing file or folder.
bool FileExists(TextView path);
