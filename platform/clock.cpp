// The real clock, or a test's hook in its place.
#include "platform/clock.h"

#include <ctime>
#include <thread>

namespace {
// Not owned; null means the real clock, and it is read without any lock.
ClockHook* g_hook = nullptr;
}

void SetClockHook(ClockHook* hook) { g_hook = hook; }

void Sleep(std::uint32_t milliseconds) {
  // The hook replaces both Sleep and CurrentTime, but ToLocalTime always uses the host's zone.
  if (g_hook) return g_hook->Sleep(milliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::int64_t CurrentTime() {
  if (g_hook) return g_hook->Now();
  return static_cast<std::int64_t>(std::time(nullptr));
}

LocalTime ToLocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm {};
  // localtime_r reads TZ; the year is shifted from 1900 and the month made 1-based.
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}
