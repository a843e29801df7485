// The packer stand-in's command line: which work to do on which device file. Reading it touches
// no file.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/text.h"
#include "tools/upx/packed_image.h"

enum class PackerAction { Compress, Decompress };

struct PackerArgs {
  PackerAction action = PackerAction::Compress;
  PackLevel level = PackLevel::Fast;  // of a compression; "-9" chooses Best
  bool compress_icons = true;     // "--compress-icons=0" clears it; the packed form has no icons
  Text path;                      // a device path
};

// Reads the arguments after the program name: "-1", "-9", "-d", "--compress-icons=0" in any
// order and exactly one file. The last of "-1" and "-9" counts; "-d" with either is refused as
// contradictory. A single argument that starts with "-" and holds a blank or a tab is a whole
// parameter text handed over unsplit, and is split by the Windows rules first. Gives the
// arguments, or the message that says what is wrong.
std::variant<PackerArgs, std::string> ParsePackerArgs(const std::vector<Text>& arguments);

// How to call the stand-in, shown after the message of a wrong command line.
constexpr char kPackerUsage[] = "usage: upx.exe [-1 | -9 | -d] [--compress-icons=0] FILE";
