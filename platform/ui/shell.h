// The phone shell's services the program calls: its one-time initialisation.
#pragma once

// Sets up the shell's extra controls; on the emulated device there is nothing to set up.
bool SHInitExtraControls();
