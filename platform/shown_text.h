// Names and texts from outside (an archive, a device's file names) made fit for a terminal: what
// could move the cursor, change colours, overwrite a line or reverse the text is shown as an
// escape instead.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

// UTF-8 of the text with control characters (C0, DEL, C1), the direction marks and overrides,
// and lone surrogates written as \xNN or \uNNNN. Everything else stays as it is.
std::string Shown(TextView text);

// The same for a host path given in bytes, such as the archive's: control bytes as \xNN.
std::string ShownHost(std::string_view bytes);
