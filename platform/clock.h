// Time as the program sees it: sleeping, the calendar time and local time. Sleeping and the
// clock go through one replaceable hook so tests can run the program's waits in virtual time.
#pragma once

#include <cstdint>

class ClockHook {
 public:
  virtual ~ClockHook() = default;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t Now() = 0;
};

// Replaces the real clock until called again with nullptr. Not owned.
void SetClockHook(ClockHook* hook);

void Sleep(std::uint32_t milliseconds);
std::int64_t CurrentTime();

struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;
};
// Local calendar fields of a calendar time in the host's time zone (TZ).
LocalTime ToLocalTime(std::int64_t seconds);
