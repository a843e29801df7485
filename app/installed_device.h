// The installed program's own device: what each user's device holds and its making or update
// when the program starts. The build tree's device is laid out by the build instead.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/user_device.h"

// The layout of the device of the program installed with its run-time files in host folder
// `installed` (the two stand-ins), `version` written into its record.
DeviceLayout InstalledDeviceLayout(const std::string& installed, const std::string& version);

// For a program at host path `program` that is installed (<prefix>/bin beside
// <prefix>/libexec/kivano): unless KIVANO_ROOT names a device, makes or updates the user's device
// under $XDG_DATA_HOME/kivano, telling on `notes` what it left alone; then places the program on
// its device. Nothing to do for the build tree's program. Gives the error text that stops the
// start, or nothing.
std::optional<std::string> PrepareInstalledDevice(const std::string& program,
                                                  const std::string& version, std::FILE* notes);
