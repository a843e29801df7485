// Driving the outside packer upx.exe for one file: its options and parameter texts, its start,
// the wait for its end signal and the wait for the packed file to be released. No list or
// dialog code here.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The packer's end signal, in the Temp folder at the device's root (not the run's work folder).
constexpr char16_t kPackerSignalPath[] = u"\\Temp\\wcetrace.log";

// How long the measuring pass waits for one file to be released before it gives up on it.
constexpr std::int32_t kFileReleaseLimitMs = 60000;
// The longest wait for one file's end signal.
constexpr std::int32_t kPackerEndLimitMs = 300000;

// "-1", "-9" or "-d" for the method (a PackMethod value); compression with icons left alone
// adds " --compress-icons=0", decompression never does.
Text PackerOptions(int method, bool compress_icons);
// The options, a blank and the path between double quotes.
Text PackerParameters(TextView options, TextView path);
// The program folder followed by "\upx.exe".
Text PackerPath();

// Starts upx.exe for the file without waiting for it. False, starting nothing, when the packer is
// not there; true otherwise, also when the start itself failed.
bool RunPacker(TextView path, TextView options);
// Sleeps in steps (500 ms, then 1, 2 and 5 s as the wait grows) until the end signal can be
// opened, deletes it and gives the milliseconds waited; gives up at 300000 ms. A signal that
// cannot be deleted throws CFileException.
std::int32_t WaitForPackerEnd();
// Polls every 100 ms until the file can be measured again and gives its size text; empty at once
// when the file is gone or its size before was 0, and empty when it stays locked for 60 s.
Text WaitForFileRelease(TextView path, std::int32_t size_before);
