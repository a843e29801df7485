// Decoding the run log and picking out its list of changed files.
#include "tools/restore/run_log_paths.h"

namespace {

std::vector<TextView> Lines(TextView text) {
  std::vector<TextView> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(u"\r\n", at);
    lines.push_back(text.substr(at, end == TextView::npos ? TextView::npos : end - at));
    if (end == TextView::npos) return lines;
    at = end + 2;
  }
}

// The path of line "k) <path>", or nothing when the line is not numbered k.
std::optional<TextView> NumberedPath(TextView line, std::size_t k) {
  const Text prefix = FromUtf8(std::to_string(k) + ") ");
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

RunLogPaths Failed(std::string problem) {
  RunLogPaths log;
  log.problem = std::move(problem);
  return log;
}

}  // namespace

RunLogPaths ReadRunLogPaths(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return Failed("it does not begin with FF FE");
  if (bytes.size() % 2 != 0) return Failed("it ends in half a character");
  Text text;
  text.reserve(bytes.size() / 2 - 1);
  for (std::size_t i = 2; i < bytes.size(); i += 2)
    text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);

  RunLogPaths log;
  const std::vector<TextView> lines = Lines(text);
  std::size_t at = 0;
  for (; at < lines.size(); ++at) {
    if (lines[at].starts_with(u"Method: ")) log.method = Text(lines[at].substr(8));
    // "Files 压缩成功:" after a compression run, "Files de压缩成功:" after a decompression run.
    if (lines[at].starts_with(u"Files ") && lines[at].find(u"压缩成功:") != TextView::npos) break;
  }
  if (at == lines.size()) return Failed("it has no list of files");
  for (++at; at < lines.size() && !lines[at].empty(); ++at) {
    const std::optional<TextView> path = NumberedPath(lines[at], log.paths.size() + 1);
    if (!path)
      return Failed("line " + std::to_string(at + 1) + " of it is not file " + std::to_string(log.paths.size() + 1));
    log.paths.emplace_back(*path);
  }
  return log;
}
