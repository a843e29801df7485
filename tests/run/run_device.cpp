// The packing run's test device, clocks and environment.
#include "tests/run/run_device.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/device.h"
#include "platform/module.h"
#include "tests/tools/fake_chooser.h"

namespace fs = std::filesystem;

namespace {

// Nullopt only when the variable is unset, so a variable set to an empty string is restored as
// set.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A value is written with overwrite on; nullopt removes the variable.
void PutEnv(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

// The old KIVANO_ROOT is captured before the body overwrites it, so the destructor can restore it
// or unset it.
RunDevice::RunDevice() : old_root_env_(Env("KIVANO_ROOT")) {
  setenv("KIVANO_ROOT", root().c_str(), 1);
  for (const char16_t* folder : {kProgramFolder, u"\\Temp", u"\\Windows", u"\\My Documents"})
    MakeFolder(folder);
  SetModuleFileName(Text(kProgramFolder) + u"\\Kivano.exe");
}

RunDevice::~RunDevice() { PutEnv("KIVANO_ROOT", old_root_env_); }

// symlink_status does not follow links, so a dangling link still counts as existing; the error
// code keeps a failed lookup from throwing.
bool RunDevice::Exists(TextView device_path) const {
  std::error_code ignored;
  return fs::symlink_status(Host(device_path), ignored).type() != fs::file_type::not_found;
}


std::vector<std::string> RunDevice::List(TextView device_folder) const {
  std::vector<std::string> names;
  std::error_code ignored;
  // A missing folder gives an empty list, because the error-code iterator then starts at its end.
  for (const auto& entry : fs::directory_iterator(Host(device_folder), ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void RunDevice::InstallPacker() const {
  // Overwriting lets this replace a packer already in place, such as a script a test wrote there.
  fs::copy_file(KIVANO_UPX_EXE, Host(Text(kProgramFolder) + u"\\upx.exe"),
                fs::copy_options::overwrite_existing);
}

void RunDevice::InstallChooser() const {
  if (!InstallFakeChooser(Host(u"\\Windows"))) throw std::runtime_error("cannot install the fake chooser");
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(Env(name)) {
  PutEnv(name, value);
}

ScopedEnv::~ScopedEnv() { PutEnv(name_.c_str(), old_); }

ScopedLocale::ScopedLocale(const char* tz, std::optional<std::string> lc_all) {
  // LC_TIME and LANG are unset so the host's own values cannot change the locale the tests see;
  // tzset makes the C library read the new TZ.
  tz_.emplace("TZ", tz);
  lc_all_.emplace("LC_ALL", std::move(lc_all));
  lc_time_.emplace("LC_TIME", std::nullopt);
  lang_.emplace("LANG", std::nullopt);
  tzset();
}

ScopedLocale::~ScopedLocale() {
  // TZ is restored before tzset runs; the other guards restore themselves afterwards as the
  // members are destroyed.
  tz_.reset();
  tzset();
}

VirtualClock::VirtualClock(std::int64_t start_seconds) : start_seconds_(start_seconds) { SetClockHook(this); }

VirtualClock::~VirtualClock() { SetClockHook(nullptr); }

void VirtualClock::Sleep(std::uint32_t milliseconds) {
  sleeps_.push_back(milliseconds);
  elapsed_ms_ += milliseconds;
  // The stable sort keeps same-time events in the order At added them. Example: with At(501, f),
  // one Sleep(500) fires nothing and a second, at 1000 ms, fires f.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  while (!events_.empty() && events_.front().first <= elapsed_ms_) {
    // The event is moved out and erased before it runs, so an event that calls At cannot disturb
    // the running one; events it adds are sorted only at the next Sleep.
    auto event = std::move(events_.front().second);
    events_.erase(events_.begin());
    event();
  }
}

// Whole seconds only: 11500 ms elapsed adds 11 to the start.
std::int64_t VirtualClock::Now() { return start_seconds_ + elapsed_ms_ / 1000; }

void VirtualClock::At(std::int64_t milliseconds, std::function<void()> event) {
  events_.emplace_back(milliseconds, std::move(event));
}

FixedCalendar::FixedCalendar(std::int64_t seconds) : seconds_(seconds) { SetClockHook(this); }

FixedCalendar::~FixedCalendar() { SetClockHook(nullptr); }

void FixedCalendar::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string PackableBytes(std::size_t count, int seed) {
  // The header of an x86-64 ELF program (no segments; it is packed, never run): the packer
  // refuses anything that is not a program.
  std::string bytes = {'\x7f', 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 62, 0, 1, 0, 0, 0};
  bytes.resize(52, '\0');
  bytes += {64, 0, 56, 0};
  bytes.resize(64, '\0');
  // Text starts at byte 64, after the zero-padded header; line numbers cycle from 0 to 96, and the
  // seed makes files differ.
  for (int line = 0; bytes.size() < count; ++line)
    bytes += "sample " + std::to_string(seed) + " line " + std::to_string(line % 97) + " of the program\n";
  bytes.resize(count);
  return bytes;
}

std::string Utf16Le(TextView text) {
  std::string bytes;
  for (const char16_t unit : text) {
    // Low byte first: u'A' gives 0x41 then 0x00; surrogate pairs pass through unit by unit.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}
