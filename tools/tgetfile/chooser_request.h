// Between the request record and the chooser: what the kit reads from a FileChooserRequest and
// how it writes the answer back. No window code here.
#pragma once

#include "app/file_chooser_request.h"
#include "tools/tgetfile/chooser_model.h"

// A text of the request, read up to its zero but never past max_units code units (a text
// without its zero by then is cut there); nullptr gives "".
Text ReadRequestText(const char16_t* text, std::size_t max_units = 32768);

// The chooser's setup for a request: filters with filterIndex 0 or 1 meaning the first pair
// (n the n-th; one past the list the first again), the default name from the file buffer
// (read within fileSize), the folders, flags and default extension (a leading '.' dropped).
ChooserSetup SetupFromRequest(int mode, const FileChooserRequest& request);

// Writes the chosen path into the file buffer with its zero, sets the name and extension
// offsets and fills the title buffer when there is one. False, with nothing written, when the
// path and its zero do not fit in fileSize characters (or in 16-bit offsets).
bool WriteChooserResult(FileChooserRequest& request, TextView path);
