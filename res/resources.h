// The program's resources: dialog 102, menu and menu bar 128, strings 4 and 5, icon 128.
#pragma once

#include "platform/ui/resources.h"

const ResourceSet& KivanoResources();
