// Starting another program of the device, as the phone shell's start operation does: the
// parameter text is split by the Windows command-line rules and nothing passes through a shell.
#pragma once

#include <vector>

#include "platform/text.h"

// Arguments of a parameter text by the Windows rules: blanks and tabs separate arguments;
// double quotes group; 2n backslashes before a quote give n backslashes and the quote toggles
// grouping; 2n+1 give n backslashes and a literal quote; "" inside a group gives one quote;
// other backslashes are literal.
std::vector<Text> SplitCommandLine(TextView parameters);

// Starts the program at a device path with the parameter text, without waiting and without
// keeping a handle (the process is not left behind as a zombie). The child finds the device
// through KIVANO_ROOT. True when the program was started.
bool StartProgram(TextView device_program, TextView parameters);

// Tests only: a starter that runs programs in place of the host (a stand-in run in this process,
// say), given the program's device path and its arguments; true when it started the program.
// Null puts the host back.
using ProgramStarter = bool (*)(TextView device_program, const std::vector<Text>& arguments);
void SetProgramStarterForTesting(ProgramStarter starter);
