// Script writing, installing and log reading for the scripted chooser kit.
#include "tests/tools/fake_chooser.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <variant>

namespace {

// Marks a JSON null, which is not the same as a missing field (ParseFakeChooserRecord throws on a
// missing one). Numbers are kept as std::uint64_t when they have no sign and as std::int64_t when
// they have a leading minus.
struct Null {};
using Value = std::variant<Null, bool, std::int64_t, std::uint64_t, Text, std::vector<Text>>;

// Reader of the flat JSON objects the fake writes: numbers, texts, true/false/null and arrays
// of texts; anything else is an error.
class RecordReader {
 public:
  explicit RecordReader(const std::string& line) : s_(line) {}

  // Parses the whole line as one object: "{}" is accepted, a repeated key keeps its last value,
  // and no whitespace is skipped anywhere, so any space fails the parse.
  std::map<std::string, Value> Object() {
    std::map<std::string, Value> fields;
    Expect('{');
    if (Peek() == '}') return Finish(fields);
    do {
      std::string key = ToUtf8(String());
      Expect(':');
      fields[key] = Any();
    } while (Accept(','));
    Expect('}');
    return Finish(fields);
  }

 private:
  // Fails when anything follows the closing brace, so a line with two records is rejected.
  std::map<std::string, Value>& Finish(std::map<std::string, Value>& fields) {
    if (Peek() != '\0') Fail();
    return fields;
  }

  // Chooses by the next character: a quote, a bracket, one of the three words, or else a number.
  // Arrays may hold only strings.
  Value Any() {
    char c = Peek();
    if (c == '"') return String();
    if (c == '[') {
      std::vector<Text> texts;
      Expect('[');
      if (!Accept(']')) {
        do texts.push_back(String());
        while (Accept(','));
        Expect(']');
      }
      return texts;
    }
    if (Word("null")) return Null{};
    if (Word("true")) return true;
    if (Word("false")) return false;
    return Number();
  }

  // Reads digits only, with no fraction or exponent: "7" gives uint64 7 and "-3" gives int64 -3.
  // std::stoull throws when the digits overflow 64 bits.
  Value Number() {
    bool negative = Accept('-');
    std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    if (at_ == start) Fail();
    std::uint64_t value = std::stoull(s_.substr(start, at_ - start));
    if (negative) return -static_cast<std::int64_t>(value);
    return value;
  }

  Text String() {
    Expect('"');
    Text text;
    std::string run;  // raw UTF-8 waiting to be converted
    auto flush = [&] {
      text += FromUtf8(run);
      run.clear();
    };
    while (true) {
      if (at_ >= s_.size()) Fail();
      char c = s_[at_++];
      if (c == '"') break;
      if (c != '\\') {
        run += c;
        continue;
      }
      flush();
      if (at_ >= s_.size()) Fail();
      char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          text += static_cast<char16_t>(e);
          break;
        case 'n':
          text += u'\n';
          break;
        case 't':
          text += u'\t';
          break;
        case 'r':
          text += u'\r';
          break;
        case 'b':
          text += u'\b';
          break;
        case 'f':
          text += u'\f';
          break;
        case 'u': {
          if (at_ + 4 > s_.size()) Fail();
          text += static_cast<char16_t>(std::stoul(s_.substr(at_, 4), nullptr, 16));
          at_ += 4;
          break;
        }
        default:
          Fail();
      }
    }
    flush();
    return text;
  }

  // Returns '\0' at the end of the line; Finish and Number's loop rely on this.
  char Peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  void Expect(char c) {
    if (!Accept(c)) Fail();
  }
  bool Word(const std::string& word) {
    if (s_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  [[noreturn]] void Fail() const {
    throw std::runtime_error("not a chooser record at column " + std::to_string(at_) + ": " + s_);
  }

  // A reference: the line must outlive the reader. ParseFakeChooserRecord uses the reader only
  // within one expression.
  const std::string& s_;
  std::size_t at_ = 0;
};

// Accepts only numbers written without a minus sign.
std::uint64_t Unsigned(const Value& value) {
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return *u;
  throw std::runtime_error("chooser record: a field is not an unsigned number");
}

std::int64_t Signed(const Value& value) {
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<std::int64_t>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  throw std::runtime_error("chooser record: a field is not a number");
}

// A null gives nullopt, a string gives its text, and any other kind throws.
std::optional<Text> OptionalText(const Value& value) {
  if (const auto* text = std::get_if<Text>(&value)) return *text;
  if (std::holds_alternative<Null>(value)) return std::nullopt;
  throw std::runtime_error("chooser record: a field is not a text");
}

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Puts back the value saved before the override, or removes the variable if it was unset then.
void RestoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

// Script lines are "ok <device path>" and "ret <number>", one answer per line.
std::string FakeChooserOk(TextView device_path) { return "ok " + ToUtf8(device_path); }
std::string FakeChooserReturn(int value) { return "ret " + std::to_string(value); }

std::string FakeChooserLibraryPath() { return KIVANO_FAKE_TGETFILE_PATH; }

// A failure to create the folder is ignored; only the copy's outcome is returned. The library is
// copied under the name tgetfile.dll, replacing any earlier copy.
bool InstallFakeChooser(const std::string& host_folder) {
  std::error_code error;
  std::filesystem::create_directories(host_folder, error);
  return std::filesystem::copy_file(FakeChooserLibraryPath(), host_folder + "/tgetfile.dll",
                                    std::filesystem::copy_options::overwrite_existing, error);
}

// When any answer is rejected, it returns false before the file is opened, so nothing is written.
bool WriteFakeChooserScript(const std::string& script_path,
                            const std::vector<std::string>& answers) {
  for (const std::string& answer : answers) {
    // Such a line would be skipped or split, and every later answer would shift.
    if (answer.empty() || answer.front() == '#' || answer.find('\n') != std::string::npos)
      return false;
  }
  std::ofstream script(script_path, std::ios::binary | std::ios::trunc);
  for (const std::string& answer : answers) script << answer << '\n';
  return static_cast<bool>(script.flush());
}

// Each field is looked up by name, and a missing one throws with the line. A record with a
// "request" key holds only mode, answer and result, and every other field stays at its default.
FakeChooserCall ParseFakeChooserRecord(const std::string& line) {
  std::map<std::string, Value> fields = RecordReader(line).Object();
  auto field = [&](const std::string& key) -> const Value& {
    auto found = fields.find(key);
    if (found == fields.end())
      throw std::runtime_error("chooser record without " + key + ": " + line);
    return found->second;
  };
  FakeChooserCall call;
  call.mode = static_cast<int>(Signed(field("mode")));
  call.answer = *OptionalText(field("answer"));
  call.result = static_cast<int>(Signed(field("result")));
  if (fields.count("request") != 0) {
    call.nullRequest = true;
    return call;
  }
  call.structSize = static_cast<std::uint32_t>(Unsigned(field("structSize")));
  call.hasOwner = std::get<bool>(field("hasOwner"));
  call.owner = Unsigned(field("owner"));
  call.instance = Unsigned(field("instance"));
  // A "filter" that is not an array, such as null, leaves the filter empty.
  if (const auto* texts = std::get_if<std::vector<Text>>(&field("filter"))) call.filter = *texts;
  call.filterUnits = Unsigned(field("filterUnits"));
  call.customFilter = Unsigned(field("customFilter"));
  call.customFilterSize = static_cast<std::uint32_t>(Unsigned(field("customFilterSize")));
  call.filterIndex = static_cast<std::uint32_t>(Unsigned(field("filterIndex")));
  call.file = OptionalText(field("file"));
  call.fileTrailing = Unsigned(field("fileTrailing"));
  call.fileSize = static_cast<std::uint32_t>(Unsigned(field("fileSize")));
  call.fileTitle = Unsigned(field("fileTitle"));
  call.fileTitleSize = static_cast<std::uint32_t>(Unsigned(field("fileTitleSize")));
  call.initialDir = OptionalText(field("initialDir"));
  call.title = OptionalText(field("title"));
  call.flags = static_cast<std::uint32_t>(Unsigned(field("flags")));
  call.fileOffset = static_cast<std::uint16_t>(Unsigned(field("fileOffset")));
  call.extensionOffset = static_cast<std::uint16_t>(Unsigned(field("extensionOffset")));
  call.defaultExt = OptionalText(field("defaultExt"));
  call.custData = Signed(field("custData"));
  call.hook = Unsigned(field("hook"));
  call.templateName = OptionalText(field("templateName"));
  return call;
}

// One record per line; a malformed line throws. A missing log yields no calls.
std::vector<FakeChooserCall> ReadFakeChooserLog(const std::string& log_path) {
  std::vector<FakeChooserCall> calls;
  std::ifstream log(log_path, std::ios::binary);
  for (std::string line; std::getline(log, line);) calls.push_back(ParseFakeChooserRecord(line));
  return calls;
}

// The old environment values are saved in the member initialisers, before setenv overrides them.
// The old log is removed so Calls sees only this scope's calls. The script is written before the
// variables point at it.
ScopedFakeChooser::ScopedFakeChooser(const std::string& work_folder,
                                     const std::vector<std::string>& answers)
    : script_(work_folder + "/fake_chooser_script.txt"),
      log_(work_folder + "/fake_chooser_log.jsonl"),
      old_script_(Env("KIVANO_FAKE_CHOOSER_SCRIPT")),
      old_log_(Env("KIVANO_FAKE_CHOOSER_LOG")) {
  std::filesystem::create_directories(work_folder);
  std::filesystem::remove(log_);
  AddAnswers(answers);
  setenv("KIVANO_FAKE_CHOOSER_SCRIPT", script_.c_str(), 1);
  setenv("KIVANO_FAKE_CHOOSER_LOG", log_.c_str(), 1);
}

ScopedFakeChooser::~ScopedFakeChooser() {
  RestoreEnv("KIVANO_FAKE_CHOOSER_SCRIPT", old_script_);
  RestoreEnv("KIVANO_FAKE_CHOOSER_LOG", old_log_);
}

// The script is rewritten from the whole list each time, so answers added later follow the earlier
// ones in order.
void ScopedFakeChooser::AddAnswers(const std::vector<std::string>& answers) {
  answers_.insert(answers_.end(), answers.begin(), answers.end());
  if (!WriteFakeChooserScript(script_, answers_)) {
    throw std::runtime_error("cannot write the chooser script " + script_);
  }
}

// Reads the log again on each call, so it includes calls made since the last read.
std::vector<FakeChooserCall> ScopedFakeChooser::Calls() const { return ReadFakeChooserLog(log_); }
