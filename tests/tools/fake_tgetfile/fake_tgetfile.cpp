// A scripted stand-in for the chooser kit, built as tgetfile.dll for the program's tests: it
// shows nothing, records every request it is handed and answers from a script. The formats are
// described in tests/tools/fake_chooser.h; this file holds no reader of the log.
//
// The library is loaded for one request and unloaded after it, so nothing is kept in it: the
// number of the call is the number of records already in the log.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/file_chooser_request.h"

namespace {

constexpr std::size_t kMaxUnits = 32768;  // no text of a request is read further than this

void AppendUtf8(std::string& out, char32_t c) {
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

void AppendEscape(std::string& out, char16_t unit) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// A JSON string of UTF-16 units: well-formed text as UTF-8, lone surrogates and control
// characters as \u escapes, so the reader gets back exactly the units the program passed.
std::string JsonText(const std::u16string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendEscape(out, c);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

std::u16string ReadText(const char16_t* text, std::size_t max_units, std::size_t* used = nullptr) {
  std::u16string read;
  std::size_t i = 0;
  while (i < max_units && text[i] != u'\0') read.push_back(text[i++]);
  if (used != nullptr) *used = i;
  return read;
}

std::string JsonTextOrNull(const char16_t* text) {
  return text == nullptr ? "null" : JsonText(ReadText(text, kMaxUnits));
}

std::u16string FromUtf8(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || utf8.size() - i <= static_cast<std::size_t>(extra)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }
std::string Address(const void* pointer) {
  return Number(reinterpret_cast<std::uintptr_t>(pointer));
}

std::string FilterField(const char16_t* list) {
  if (list == nullptr) return "\"filter\":null,\"filterUnits\":0";
  std::string texts = "[";
  std::size_t at = 0;
  while (at < kMaxUnits && list[at] != u'\0') {
    std::size_t used = 0;
    std::u16string text = ReadText(list + at, kMaxUnits - at, &used);
    if (texts.size() > 1) texts += ',';
    texts += JsonText(text);
    at += used + 1;
  }
  return "\"filter\":" + texts + "],\"filterUnits\":" + Number(at + 1);
}

std::string FileField(const FileChooserRequest& r) {
  if (r.file == nullptr) return "\"file\":null,\"fileTrailing\":0";
  std::size_t size = r.fileSize < kMaxUnits ? r.fileSize : kMaxUnits;
  std::size_t used = 0;
  std::u16string text = ReadText(r.file, size, &used);
  std::size_t trailing = 0;
  for (std::size_t i = used + 1; i < size; ++i) trailing += r.file[i] != u'\0';
  return "\"file\":" + JsonText(text) + ",\"fileTrailing\":" + Number(trailing);
}

// The record of a request as handed in, left open for the answer and the result.
std::string Record(int mode, const FileChooserRequest& r) {
  std::ostringstream line;
  line << "{\"mode\":" << mode << ",\"structSize\":" << r.structSize
       << ",\"hasOwner\":" << (r.owner != nullptr ? "true" : "false")
       << ",\"owner\":" << Address(r.owner) << ",\"instance\":" << Address(r.instance) << ","
       << FilterField(r.filter) << ",\"customFilter\":" << Address(r.customFilter)
       << ",\"customFilterSize\":" << r.customFilterSize << ",\"filterIndex\":" << r.filterIndex
       << "," << FileField(r) << ",\"fileSize\":" << r.fileSize
       << ",\"fileTitle\":" << Address(r.fileTitle) << ",\"fileTitleSize\":" << r.fileTitleSize
       << ",\"initialDir\":" << JsonTextOrNull(r.initialDir)
       << ",\"title\":" << JsonTextOrNull(r.title) << ",\"flags\":" << r.flags
       << ",\"fileOffset\":" << r.fileOffset << ",\"extensionOffset\":" << r.extensionOffset
       << ",\"defaultExt\":" << JsonTextOrNull(r.defaultExt) << ",\"custData\":" << r.custData
       << ",\"hook\":" << Address(r.hook) << ",\"templateName\":" << JsonTextOrNull(r.templateName);
  return line.str();
}

std::size_t RecordsSoFar(const char* log_path) {
  std::ifstream log(log_path, std::ios::binary);
  std::size_t lines = 0;
  for (char c; log.get(c);) lines += c == '\n';
  return lines;
}

// The script's answer for call `index`: its lines in order, blank lines and '#' comments
// skipped; "cancel" once the script has run out.
std::string ScriptAnswer(std::size_t index) {
  const char* script_path = std::getenv("KIVANO_FAKE_CHOOSER_SCRIPT");
  if (script_path == nullptr) return "cancel";
  std::ifstream script(script_path, std::ios::binary);
  std::vector<std::string> answers;
  for (std::string line; std::getline(script, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() != '#') answers.push_back(line);
  }
  return index < answers.size() ? answers[index] : "cancel";
}

int Answer(const std::string& answer, FileChooserRequest* r) {
  if (answer.rfind("ok ", 0) == 0) {
    std::u16string path = FromUtf8(answer.substr(3));
    if (r == nullptr || r->file == nullptr || path.size() >= r->fileSize) return 0;
    path.copy(r->file, path.size());
    r->file[path.size()] = u'\0';
    return 1;
  }
  if (answer.rfind("ret ", 0) == 0) return std::atoi(answer.c_str() + 4);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tGetFile(int mode,
                                                               FileChooserRequest* request) {
  const char* log_path = std::getenv("KIVANO_FAKE_CHOOSER_LOG");
  std::string answer = ScriptAnswer(log_path != nullptr ? RecordsSoFar(log_path) : 0);
  std::string record = request != nullptr
                           ? Record(mode, *request)
                           : "{\"mode\":" + std::to_string(mode) + ",\"request\":null";
  int result = Answer(answer, request);
  if (log_path != nullptr) {
    std::ofstream log(log_path, std::ios::binary | std::ios::app);
    log << record << ",\"answer\":" << JsonText(FromUtf8(answer)) << ",\"result\":" << result
        << "}\n";
  }
  return result;
}
