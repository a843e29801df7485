// Decoding the run log and picking out its list of changed files, one line at a time.
#include "tools/restore/run_log_paths.h"

#include <optional>

#include "platform/device.h"

namespace {

// Longer than any line a run writes before the end of its list: a path has under 260 characters.
constexpr std::size_t kLongestLine = 4096;
// Longer than any file name the phone can hold, kept of an over-long path to find its copy by.
constexpr std::size_t kLongestName = 1024;

// The path of line "k) <path>", or nothing when the line is not numbered k.
std::optional<TextView> NumberedPath(TextView line, std::size_t k) {
  const Text prefix = FromUtf8(std::to_string(k) + ") ");
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

}  // namespace

void RunLogReader::Fail(std::string problem) {
  log_.problem = std::move(problem);
  log_.paths.clear();
  phase_ = Phase::Done;
}

void RunLogReader::Add(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    ++bytes_seen_;
    if (bytes_seen_ <= 2) {
      if (byte != (bytes_seen_ == 1 ? 0xFF : 0xFE)) Fail("it does not begin with FF FE");
      continue;
    }
    if (low_byte_ < 0) {
      low_byte_ = byte;
      continue;
    }
    // Once the list has ended or failed, only the count of bytes matters (for a half character).
    if (phase_ != Phase::Done) AddUnit(static_cast<char16_t>(low_byte_ | byte << 8));
    low_byte_ = -1;
  }
}

void RunLogReader::AddUnit(char16_t unit) {
  if (unit == u'\n' && last_unit_ == u'\r') {
    if (!line_too_long_) line_.pop_back();
    if (!name_.empty() && name_.back() == u'\r') name_.pop_back();
    EndLine();
    return;
  }
  last_unit_ = unit;
  if (line_.size() < kLongestLine) line_ += unit;
  else line_too_long_ = true;
  if (unit == u'\\') name_.clear();
  else if (name_.size() < kLongestName) name_ += unit;
}

void RunLogReader::EndLine() {
  const TextView line = line_;
  if (phase_ == Phase::Head) {
    if (line.starts_with(u"Method: ")) log_.method = Text(line.substr(8));
    // "Files 压缩成功:" after a compression run, "Files de压缩成功:" after a decompression run.
    if (line.starts_with(u"Files ") && line.find(u"压缩成功:") != TextView::npos) phase_ = Phase::List;
  } else if (phase_ == Phase::List) {
    const std::size_t k = log_.paths.size() + 1;
    const std::optional<TextView> path = NumberedPath(line, k);
    if (line.empty() && !line_too_long_) phase_ = Phase::Done;
    else if (!path) Fail("line " + std::to_string(line_number_) + " of it is not file " + std::to_string(k));
    else if (line_too_long_) log_.paths.push_back(Text(path->substr(0, kMaxPath - 1)) + u"…\\" + name_);
    else log_.paths.emplace_back(*path);
  }
  line_.clear();
  line_too_long_ = false;
  name_.clear();
  last_unit_ = 0;
  ++line_number_;
}

RunLogPaths RunLogReader::Finish() {
  if (bytes_seen_ < 2 && log_.problem.empty()) Fail("it does not begin with FF FE");
  if (!log_.problem.empty()) return std::move(log_);
  if (low_byte_ >= 0) {
    Fail("it ends in half a character");
    return std::move(log_);
  }
  if (phase_ != Phase::Done) EndLine();  // the last line has no line break
  if (phase_ == Phase::Head) Fail("it has no list of files");
  return std::move(log_);
}

RunLogPaths ReadRunLogPaths(std::span<const std::uint8_t> bytes) {
  RunLogReader reader;
  reader.Add(bytes);
  return reader.Finish();
}
