// Inputs and a throw-away device for the packer stand-in's tests; no assertions of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/text.h"

using Bytes = std::vector<std::uint8_t>;

Bytes ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const Bytes& bytes);

// A real ELF executable of the host, copied into memory.
Bytes SampleElf();
Bytes Zeros(std::size_t count);
// The same bytes for the same seed, so a failure can be repeated.
Bytes RandomBytes(std::size_t count, unsigned seed);

// A device root in a fresh temporary folder, set as the root for this process and removed with
// everything in it at the end. "\My Documents" always exists; "\Temp" when asked.
class TempDevice {
 public:
  explicit TempDevice(bool with_temp_folder = true);
  ~TempDevice();
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;

  const std::string& Root() const { return root_; }
  std::string Host(TextView device_path) const;
  bool Exists(TextView device_path) const;

 private:
  std::string root_;
};

// Starts a program with `settings` ("NAME=value") added to this process's environment; -1 when
// it cannot be started.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& settings);
// Runs it to its end and gives its wait status.
int RunToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& settings);
// Runs it to its end, standard input from `input` and its two outputs caught.
struct Captured {
  int status = -1;  // the wait status
  std::string out, err;
};
Captured RunCaptured(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
                     const std::string& input = "/dev/null");
