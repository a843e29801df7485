// Wide texts as the phone keeps them (UTF-16 code units), the printf-style formatter the program's
// format strings need, case-insensitive compares and UTF-8 conversion. No file or window code here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

using Text = std::u16string;
using TextView = std::u16string_view;

std::string ToUtf8(TextView text);
Text FromUtf8(std::string_view utf8);

// Whole-text comparison that ignores letter case (ASCII and the other simple case pairs).
bool EqualNoCase(TextView a, TextView b);
char16_t FoldCase(char16_t c);

// One argument of Format: %s takes a text, %d an int, %c a character, %lf a double.
using FormatArg = std::variant<TextView, std::int32_t, char16_t, double>;

// printf-style formatting of the conversions the program uses: %s, %d, %c, %%, and %f/%lf with
// an optional width and precision (%0.2lf). Numbers never depend on the process locale.
// A conversion whose argument has another type, or a missing argument, throws
// std::invalid_argument: a wrong format is a programming error, caught by the first test.
Text Format(TextView format, std::initializer_list<FormatArg> args);

// Decimal text of a double with a fixed number of decimals, correctly rounded ("%.*f").
std::string FixedDecimals(double value, int decimals);
