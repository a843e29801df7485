// The running program as the device sees it: its own file's device path and the documents
// folder, and the start-up that finds the device root.
#pragma once

#include <optional>
#include <string>

#include "platform/text.h"

// Finds the device root for the program at host path `program` (KIVANO_ROOT, else the folder
// that holds its "Program Files"), sets it, exports KIVANO_ROOT for children and the chooser kit,
// and remembers the program's device path. Gives an error text when the program lies outside
// the root.
std::optional<std::string> InitDevice(const std::string& program_host_path);

// An installed program lies outside every device: it runs on the device at host folder `root`
// (unless KIVANO_ROOT names another) as if its file lay at `device_path` there. Called before
// InitDevice.
void PlaceInstalledProgram(const std::string& root, TextView device_path);

// Device path of the program's own file, as the phone's module path query gives it.
Text GetModuleFileName();
// Tests place "the program" anywhere on their device.
void SetModuleFileName(TextView device_path);

// The documents folder ("\My Documents"), not created.
Text GetDocumentsFolder();
