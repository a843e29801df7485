// One program per device: the first start on a device root claims it with a lock on the root
// folder itself and listens for the starts that follow; a later start on the same root asks the
// first to come to the front and ends, as a phone brings a running program forward instead of
// starting it twice (two would share the work folder and the packer's trace log).
#pragma once

#include <functional>
#include <string>

// Claims the device whose root is the host folder `host_root` for this process, for as long as
// it runs. True when no other program holds it (and when the claim cannot be tried at all).
// False when another program does: that one has been asked to come to the front. Needs the
// window system running, which delivers the requests. A process holds one claim: claiming
// another root drops the one before.
bool ClaimDevice(const std::string& host_root);

// What a request from a later start does here; by default the program's windows come to the
// front. Tests put their own.
void SetRaiseHandler(std::function<void()> handler);
// Drops this process's claim, as its end does.
void ReleaseDevice();
