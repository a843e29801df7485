// Test helpers of the packing run: a throw-away device with the program's folders, the packer
// stand-in and the scripted chooser kit; a virtual clock; an environment variable set for one
// test. No assertions here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "tests/support/temp_device.h"

// A device root in a fresh temporary folder, with \Program Files\Kivano (the program's folder,
// set as the module path), \Temp, \Windows and \My Documents. Its root is the process's device
// root and KIVANO_ROOT (for the packer) while it lives; everything is removed afterwards.
class RunDevice : public TempDevice {
 public:
  RunDevice();
  ~RunDevice();
  RunDevice(const RunDevice&) = delete;
  RunDevice& operator=(const RunDevice&) = delete;

  static constexpr char16_t kProgramFolder[] = u"\\Program Files\\Kivano";

  bool Exists(TextView device_path) const;
  // Names in a folder, sorted.
  std::vector<std::string> List(TextView device_folder) const;

  // The built upx.exe into the program folder; the scripted chooser kit into \Windows.
  void InstallPacker() const;
  void InstallChooser() const;

 private:
  std::optional<std::string> old_root_env_;
};

// Sets an environment variable (or removes it, for nullopt) for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A time zone and LC_ALL for the object's life, with LC_TIME and LANG unset; the C library reads
// TZ again on both ends.
class ScopedLocale {
 public:
  ScopedLocale(const char* tz, std::optional<std::string> lc_all);
  ~ScopedLocale();

 private:
  std::optional<ScopedEnv> tz_, lc_all_, lc_time_, lang_;
};

// Time that passes only when the program sleeps. Events fire, in time order, during the sleep
// that reaches their moment. Installed as the clock hook while it lives.
class VirtualClock : public ClockHook {
 public:
  explicit VirtualClock(std::int64_t start_seconds = 0);
  ~VirtualClock() override;

  void Sleep(std::uint32_t milliseconds) override;
  std::int64_t Now() override;

  void At(std::int64_t milliseconds, std::function<void()> event);
  std::int64_t Elapsed() const { return elapsed_ms_; }
  const std::vector<std::uint32_t>& Sleeps() const { return sleeps_; }

 private:
  std::int64_t start_seconds_;
  std::int64_t elapsed_ms_ = 0;
  std::vector<std::uint32_t> sleeps_;
  std::vector<std::pair<std::int64_t, std::function<void()>>> events_;
};

// Real sleeping, but a calendar that stands still at a chosen moment.
class FixedCalendar : public ClockHook {
 public:
  explicit FixedCalendar(std::int64_t seconds);
  ~FixedCalendar() override;
  void Sleep(std::uint32_t milliseconds) override;
  std::int64_t Now() override { return seconds_; }

 private:
  std::int64_t seconds_;
};

// 2007-03-05 14:05:09 UTC, the moment of the worked example; tests run it with TZ=UTC.
constexpr std::int64_t kMarch5th2007 = 1173103509;

// A program of `count` bytes (an ELF header and text) that the packer stand-in can pack, different
// for different seeds.
std::string PackableBytes(std::size_t count, int seed);
// UTF-16LE bytes of a text.
std::string Utf16Le(TextView text);
