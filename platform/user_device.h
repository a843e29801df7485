// The device of an installed program: where the installation keeps what the program loads at
// run time, where each user's device lies, and the laying out of that device from a list of
// folders and files. It never writes into the installation, and never over a file of the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

// The folder an installed program keeps its run-time files in: <prefix>/<relative> for a
// program at <prefix>/bin/<command>, when that folder exists. Nothing for a program that does
// not lie in a bin folder beside one (the build tree's device holds its program in
// "Program Files").
std::optional<std::string> InstalledFilesFolder(const std::string& program_host_path,
                                                std::string_view relative);

// The folder of this user's data of a program: $XDG_DATA_HOME/<name> when XDG_DATA_HOME is an
// absolute path (the only kind the base directory rules accept), else
// <home>/.local/share/<name>, the home being HOME or else the password database's. Not made.
std::optional<std::string> UserDataFolder(std::string_view name);

// Makes the host folder `root` where missing (with its missing parents, private to the user, as
// the base directory rules ask) and checks that it is this user's alone: a folder of another
// user, or one others may write to, is refused, so two users never share a device. Gives the
// error text for the user, or nothing.
std::optional<std::string> MakeUserFolder(const std::string& root);

// What a device must hold, laid out by ApplyDeviceLayout on the current device.
struct DeviceLayout {
  // Folders made where missing, parents before children.
  std::vector<Text> folders;
  struct File {
    std::string source;  // host path of the file to copy
    Text target;         // its device path
    // Kept up to date: a later start whose source differs replaces the target when the target
    // is still the copy an earlier start made. Otherwise the file is copied only while the
    // device is new (no record yet), and only where missing.
    bool kept_up_to_date = false;
  };
  std::vector<File> files;
  // Device path of the record of the kept files this layout made: written last, so that a
  // device without one counts as new.
  Text record;
  // Written into the record, for people reading it.
  std::string version;
};

// Lays the layout out on the current device. A file is created only where nothing of that name
// is, and replaced only when it is the copy the record names; each one is written complete under
// no name and only then takes its name, so that neither a kill nor a power cut leaves a part of
// one. Copies get the source's execute bits. Gives one line for each thing that could not be
// done or was left alone, for the user; nothing when the device is as it should be.
std::vector<std::string> ApplyDeviceLayout(const DeviceLayout& layout);
