// The phone shell's one-time initialisation: the soft-key bar needs nothing more here.
#include "platform/ui/shell.h"

bool SHInitExtraControls() { return true; }
