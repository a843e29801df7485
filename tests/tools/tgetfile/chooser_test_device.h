// A throw-away device root for the chooser kit's tests, with helpers to lay out folders, files
// and symbolic links on the host side, and the one Qt application the window tests share.
#pragma once

#include <string>

class ChooserTestDevice {
 public:
  // Makes an empty root in the temporary folder and sets it as the device root; a second
  // folder beside it stands for the host outside the device.
  ChooserTestDevice();
  ~ChooserTestDevice();
  ChooserTestDevice(const ChooserTestDevice&) = delete;
  ChooserTestDevice& operator=(const ChooserTestDevice&) = delete;

  const std::string& Root() const { return root_; }
  const std::string& Outside() const { return outside_; }
  // Host path of a '/'-separated path under the root.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  void Folder(const std::string& relative) const;
  void File(const std::string& relative, const std::string& content = "") const;
  // A symbolic link at `relative` whose target is the given host path.
  void Link(const std::string& relative, const std::string& target) const;

 private:
  std::string base_;
  std::string root_;
  std::string outside_;
};

// Creates the QApplication for the process on first use (the platform comes from
// QT_QPA_PLATFORM, which CTest sets to offscreen).
void EnsureQtApplication();
