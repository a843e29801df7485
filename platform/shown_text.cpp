// Escaping control characters in texts the tool prints.
#include "platform/shown_text.h"

#include <cstdio>

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that reorder or hide what follows them on the screen.
bool IsDirectionMark(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string Escape(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, value < 0x100 ? "\\x%02X" : "\\u%04X", value);
  return buffer;
}

}  // namespace

std::string Shown(TextView text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t plain = 0;  // start of the run of characters that need no escape
  const auto flush = [&](std::size_t end) { shown += ToUtf8(text.substr(plain, end - plain)); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) {
      ++i;
      continue;
    }
    if (!IsControl(c) && !IsDirectionMark(c) && !IsSurrogate(c)) continue;
    flush(i);
    shown += Escape(c);
    plain = i + 1;
  }
  flush(text.size());
  return shown;
}

std::string ShownHost(std::string_view bytes) {
  std::string shown;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) shown += Escape(value);
    else shown += byte;
  }
  return shown;
}
