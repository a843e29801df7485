// Test device roots and the shared Qt application for the chooser kit's tests.
#include "tests/tools/tgetfile/chooser_test_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/device.h"

namespace fs = std::filesystem;

// Each test's device is laid out under a fresh temporary folder and removed again at the end. One
// QApplication serves the whole run: a gtest global environment holds it, EnsureQtApplication
// creates it on first call, and the environment's TearDown destroys it after the last test. The
// environment is registered during static initialisation, before the tests start.
ChooserTestDevice::ChooserTestDevice() {
  std::string pattern = (fs::temp_directory_path() / "kivano_chooser_XXXXXX").string();
  // mkdtemp rewrites the six X's in place, so the string's writable buffer is passed. The device
  // and outside folders are then siblings under that unique base.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  root_ = base_ + "/device";
  outside_ = base_ + "/outside";
  fs::create_directories(root_);
  fs::create_directories(outside_);
  SetDeviceRoot(root_);
}

ChooserTestDevice::~ChooserTestDevice() {
  std::error_code error;
  // The error_code overload keeps the destructor from throwing if removal fails partway.
  fs::remove_all(base_, error);
}

void ChooserTestDevice::Folder(const std::string& relative) const {
  fs::create_directories(Host(relative));
}

void ChooserTestDevice::File(const std::string& relative, const std::string& content) const {
  fs::create_directories(fs::path(Host(relative)).parent_path());
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete when File returns.
  std::ofstream(Host(relative), std::ios::binary) << content;
}

void ChooserTestDevice::Link(const std::string& relative, const std::string& target) const {
  // The target is stored exactly as given and is not checked, so links to host paths outside the
  // root can be made on purpose.
  fs::create_symlink(target, Host(relative));
}

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { app_.reset(); }
  void Ensure() {
    if (!app_) app_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  // QApplication keeps referring to argc and argv, so they are members that live as long as app_.
  // name_ is a writable array because argv must hold char pointers.
  int argc_ = 1;
  char name_[16] = "test_tgetfile";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

QtApplicationEnvironment* const g_qt = static_cast<QtApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment));

}  // namespace

void EnsureQtApplication() { g_qt->Ensure(); }
