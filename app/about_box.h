// The About box's text.
#pragma once

#include "platform/text.h"

extern const Text g_strVersion;
Text AboutText();
