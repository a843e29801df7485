// UTF-16 texts: conversion, case folding and the program's printf-style formatter.
#include "platform/text.h"

#include <charconv>
#include <stdexcept>

// Each UTF-16 unit, or each valid surrogate pair taken as one code point, becomes 1 to 4 bytes;
// the reserve is only a lower bound, since non-ASCII units grow.
std::string ToUtf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Worked pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then takes
      // the four-byte branch.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Text FromUtf8(std::string_view utf8) {
  Text out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // extra is the count of continuation bytes the lead byte announces: 0xC3 >> 5 is 6, so 1. A
    // stray continuation byte (10xxxxxx) or a byte from 0xF8 up gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0;
    for (int k = 1; ok && k <= extra; ++k) {
      // A sequence cut short by the end of the input fails like a bad continuation byte.
      if (i + static_cast<std::size_t>(k) >= utf8.size()) {
        ok = false;
        break;
      }
      const auto t = static_cast<unsigned char>(utf8[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    // On failure only the lead byte is consumed, so every following byte is read again as a
    // possible lead, and each bad byte yields its own U+FFFD.
    if (!ok) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += 1 + extra;
    // The reverse of the pair arithmetic in ToUtf8: 0x1F600 - 0x10000 = 0xF600, giving D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Maps a capital to its small letter and gives every other unit unchanged, so folding never
// changes a text's length.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals, Greek and Cyrillic capitals: the letters a phone's file names commonly hold.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return static_cast<char16_t>(c + 32);
  // U+0400 to U+040F have their small letters 80 places later, at U+0450 to U+045F.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // Latin Extended-A pairs alternate; the block switches parity after U+0138 and U+0149.
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Example: U+0100 is even outside the switched ranges, so capital, giving U+0101; U+0139 is
    // odd inside them, so capital, giving U+013A.
    const bool is_capital = odd_capitals ? (c & 1) : !(c & 1);
    return is_capital ? static_cast<char16_t>(c + 1) : c;
  }
  return c;
}

// Unit-by-unit compare of folded units; the length check first is sound because folding keeps
// lengths.
bool EqualNoCase(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// std::to_chars ignores the process locale, so the decimal point is always '.'; for example
// 3.14159 with 2 decimals gives "3.14".
std::string FixedDecimals(double value, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

namespace {

[[noreturn]] void BadFormat(const char* why) { throw std::invalid_argument(why); }

// The variant must hold exactly T: an int passed to %f throws and is not converted. The iterator
// moves on only when the argument is taken.
template <class T>
const T& Take(std::initializer_list<FormatArg>::const_iterator& it,
              std::initializer_list<FormatArg> args) {
  if (it == args.end()) BadFormat("format: missing argument");
  const T* value = std::get_if<T>(&*it);
  if (!value) BadFormat("format: argument of the wrong type");
  ++it;
  return *value;
}

// Width pads and never truncates. Left alignment beats zero padding; with zero padding a minus
// sign stays in front: "-42" at width 6 gives "-00042".
void AppendPadded(Text& out, TextView digits, int width, bool zero_pad, bool left) {
  const int pad = width - static_cast<int>(digits.size());
  if (pad > 0 && left) {
    out += digits;
    out.append(static_cast<std::size_t>(pad), u' ');
    return;
  }
  if (pad > 0) {
    if (zero_pad && !digits.empty() && digits[0] == u'-') {
      out += u'-';
      out.append(static_cast<std::size_t>(pad), u'0');
      out += digits.substr(1);
      return;
    }
    out.append(static_cast<std::size_t>(pad), zero_pad ? u'0' : u' ');
  }
  out += digits;
}

}  // namespace

// Arguments are taken strictly in order, one per conversion; %% takes none.
Text Format(TextView format, std::initializer_list<FormatArg> args) {
  Text out;
  auto it = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) BadFormat("format: lone %");
    if (format[i] == u'%') {
      out += u'%';
      continue;
    }
    bool left = false, zero_pad = false;
    // "-" and "0" may come in any order or repeat; in "%0.2lf" the 0 is the zero flag, leaving
    // width 0 and precision 2.
    for (; i < format.size() && (format[i] == u'-' || format[i] == u'0'); ++i)
      (format[i] == u'-' ? left : zero_pad) = true;
    int width = 0, precision = -1;
    for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i)
      width = width * 10 + (format[i] - u'0');
    if (i < format.size() && format[i] == u'.') {
      precision = 0;
      for (++i; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i)
        precision = precision * 10 + (format[i] - u'0');
    }
    // The l length modifier is skipped, so %lf acts as %f and %ld as %d.
    if (i < format.size() && format[i] == u'l') ++i;
    if (i >= format.size()) BadFormat("format: incomplete conversion");
    Text piece;
    switch (format[i]) {
      case u's':
        piece = Take<TextView>(it, args);
        // Text and character conversions never zero-pad; they pad with spaces.
        zero_pad = false;
        break;
      case u'd': {
        const std::string digits = std::to_string(Take<std::int32_t>(it, args));
        piece.assign(digits.begin(), digits.end());
        break;
      }
      case u'c':
        piece = Text(1, Take<char16_t>(it, args));
        zero_pad = false;
        break;
      case u'f': {
        // Precision is used only by %f; without one it falls back to 6 decimals, as printf does.
        const std::string digits = FixedDecimals(Take<double>(it, args), precision < 0 ? 6 : precision);
        piece.assign(digits.begin(), digits.end());
        break;
      }
      default:
        BadFormat("format: unsupported conversion");
    }
    AppendPadded(out, piece, width, zero_pad, left);
  }
  // Surplus arguments are noticed only after the whole format has been walked, and the text built
  // so far is thrown away with the exception.
  if (it != args.end()) BadFormat("format: too many arguments");
  return out;
}
