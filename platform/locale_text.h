// The date and time texts of the user's locale, as the phone's locale services give them; the
// locale comes from LC_ALL, LC_TIME or LANG. Calendar conversion is in clock.h, not here.
#pragma once

#include "platform/clock.h"
#include "platform/text.h"

// The short date with a four-digit year ("3/5/2007" in English (United States)).
Text LocaleShortDate(const LocalTime& time);
// The time of day with seconds ("2:05:09 PM" in English (United States)).
Text LocaleTimeOfDay(const LocalTime& time);
