// The binding to the chooser kit tgetfile.dll: loaded for one request and unloaded after it.
#pragma once

#include "app/file_chooser_request.h"
#include "platform/text.h"

// Remembered between open requests for as long as the program runs.
extern Text g_strOpenFolder;  // "\" at start
extern Text g_strLastExt;     // "exe" at start

// 1 when the user confirmed a path (now in request->file); anything else means nothing chosen,
// 0 in particular when the kit or its entry point is missing.
int ShowFileChooser(int mode, FileChooserRequest* request);
int ShowOpenChooser(FileChooserRequest* request);
int ShowSaveChooser(FileChooserRequest* request);

// Full path of a file chosen in open mode, or "".
Text AskFileToAdd();
