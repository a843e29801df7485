// The retry policy of the host's system calls, in one place: which failures are worth another
// try and how many tries there are. Every loop around a system call in platform/ goes through
// here, so none can spin without bound.
#pragma once

#include <cerrno>

// A call interrupted by a signal is tried again, but not for ever: a storm of signals ends in
// the interruption's own failure.
constexpr int kMostInterruptedTries = 100;
// openat2 answers EAGAIN when a rename elsewhere raced its lookup, and also, for a non-blocking
// open, while another process holds a lease on the file (until the kernel breaks it, 45 s by
// default). A few tries cover the first; the second is a sharing clash, reported as EAGAIN.
constexpr int kMostRacedLookupTries = 8;

// Calls `call` (giving -1 with errno on failure) again while it fails with EINTR, and with
// EAGAIN too when `again_tries` > 1, at most that many times for EAGAIN.
template <class Call>
auto RetryHostCall(Call call, int again_tries = 1) -> decltype(call()) {
  int interrupted = 0;
  int again = 0;
  for (;;) {
    const auto result = call();
    if (result >= 0) return result;
    if (errno == EINTR && ++interrupted < kMostInterruptedTries) continue;
    if (errno == EAGAIN && ++again < again_tries) continue;
    return result;
  }
}
