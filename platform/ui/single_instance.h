// One program per device: the first start on a device root claims it with a lock on the root
// folder itself and listens for the starts that follow; a later start on the same root asks the
// first to come to the front and ends, as a phone brings a running program forward instead of
// starting it twice (two would share the work folder and the packer's trace log).
#pragma once

#include <functional>
#include <string>

enum class DeviceClaim {
  // This process holds the device now (also when the claim cannot be tried at all).
  Claimed,
  // This user's program already runs on the device and has been asked to come to the front.
  CalledForward,
  // Something else holds the device's lock: another program, or this one run by another user.
  // Nobody was asked to come forward.
  HeldElsewhere,
};

// Claims the device whose root is the host folder `host_root` for this process, for as long as
// it runs. The requests to come forward travel through a socket in a folder only this user may
// enter ($XDG_RUNTIME_DIR, else /tmp/kivano-<uid>, made and checked to be this user's alone), so
// no other user can stand in for the running program. Needs the window system running, which
// delivers the requests. A process holds one claim: claiming another root drops the one before.
DeviceClaim ClaimDevice(const std::string& host_root);

// What a request from a later start does here; by default the program's windows come to the
// front. Tests put their own.
void SetRaiseHandler(std::function<void()> handler);
// Drops this process's claim, as its end does.
void ReleaseDevice();

// Tests only: the private folder the sockets are in, made when missing; "" when there is none.
std::string PrivateSocketFolder();
