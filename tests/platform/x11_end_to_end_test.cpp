// The real program on a real X server with no window manager, driven as a user drives it: it
// must take the keyboard at start, open its popups on F1 and F2, answer a box with F1, add a file
// through the chooser kit, show its list again the moment the save chooser closes before a run,
// and end after a run during which its window was asked to close, once the summary is answered.
// Runs under xvfb-run (see CMakeLists.txt); keys go to whichever window has the X input focus,
// so a window that does not take the focus gets none, as with a real keyboard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class X11Session : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display: run this under xvfb-run";
    char name[] = "/tmp/kivano-x11-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    const fs::path program = root_ / "Program Files" / "Kivano";
    for (const fs::path& folder : {program, root_ / "Windows", root_ / "Temp", root_ / "My Documents"})
      fs::create_directories(folder);
    fs::copy_file(KIVANO_PROGRAM, program / "Kivano.exe");
    fs::copy_file(KIVANO_UPX_EXE, program / "upx.exe");
    fs::copy_file(KIVANO_TGETFILE_DLL, root_ / "Windows" / "tgetfile.dll");
    std::ofstream sample(root_ / "a.exe", std::ios::binary);
    sample << "MZ";
    for (int i = 0; i < 400; ++i) sample << "a line the packer stand-in can squeeze well " << i % 7 << "\n";
  }

  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string exe = (root_ / "Program Files" / "Kivano" / "Kivano.exe").string();
      setenv("KIVANO_ROOT", root_.c_str(), 1);
      setenv("KIVANO_UPX_DELAY_MS", "1500", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      unsetenv("QT_QPA_PLATFORM");
      unsetenv("KIVANO_SCREEN");
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitUntil([this] { return (window_ = FindWindow()) != 0; }, 10000)) << "no Kivano window";
    ASSERT_TRUE(WaitUntil([this] { return Settled(); }, 5000));
  }

  Window FindWindow() {
    Window root_window = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, root_window, &root_window, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(display_, children[i], &name) && name && std::strcmp(name, "Kivano") == 0 &&
          XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
        found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
  }

  bool HasFocus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window_;
  }

  // The window's pixels, one value each, row by row.
  std::vector<unsigned long> Image() {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window_, &attributes);
    width_ = attributes.width;
    height_ = attributes.height;
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display_, window_, 0, 0, width_, height_, AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }
  std::vector<unsigned long> Rows(const std::vector<unsigned long>& image, int top, int bottom) const {
    if (image.size() < static_cast<std::size_t>(width_) * bottom) return {};
    return {image.begin() + width_ * top, image.begin() + width_ * bottom};
  }
  // The soft-key bar: the main screen's "文件" and "菜单", or a box's or the chooser's own keys.
  std::vector<unsigned long> Bar() {
    const auto image = Image();
    return Rows(image, height_ - 18, height_);
  }
  bool Settled() {
    const auto first = Image();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return !first.empty() && first == Image();
  }

  // A key as the keyboard sends it: to the window holding the X input focus, if any.
  void Press(KeySym key) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return;
    XKeyEvent event{};
    event.display = display_;
    event.window = focus;
    event.root = DefaultRootWindow(display_);
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(display_, key);
    for (int type : {KeyPress, KeyRelease}) {
      event.type = type;
      XSendEvent(display_, focus, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                 reinterpret_cast<XEvent*>(&event));
    }
    XFlush(display_);
  }
  void PressAll(std::initializer_list<KeySym> keys) {
    for (KeySym key : keys) {
      Press(key);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  }

  // What the window manager sends when the user closes the window.
  void RequestClose() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
  }

  bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  Display* display_ = nullptr;
  fs::path root_;
  pid_t pid_ = -1;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace

TEST_F(X11Session, ThePhoneScreenUnderARealXServer) {
  Start();
  ASSERT_TRUE(WaitUntil([this] { return HasFocus(); }, 3000)) << "the window did not take the keyboard";
  const auto base = Image();
  ASSERT_EQ(width_, 176);
  ASSERT_EQ(height_, 220);
  const auto base_bar = Rows(base, height_ - 18, height_), base_caption = Rows(base, 0, 18);

  for (KeySym soft_key : {XK_F1, XK_F2}) {
    SCOPED_TRACE(soft_key == XK_F1 ? "F1" : "F2");
    Press(soft_key);
    EXPECT_TRUE(WaitUntil([&] { return Image() != base; }, 3000)) << "no popup";
    Press(XK_Escape);
    EXPECT_TRUE(WaitUntil([&] { return Image() == base; }, 3000)) << "the popup left its image";
  }

  // About, the last item of the right popup (the highlight wraps round), answered by F1.
  PressAll({XK_F2, XK_Up, XK_Return});
  EXPECT_TRUE(WaitUntil([&] { return Bar() != base_bar; }, 3000)) << "no box";
  Press(XK_F1);
  EXPECT_TRUE(WaitUntil([&] { return Image() == base; }, 3000)) << "the box left its image";
  EXPECT_TRUE(HasFocus());

  // Add the one file through the chooser kit: 添加文件, then the last entry of the root folder.
  PressAll({XK_F1, XK_Down, XK_Return});
  ASSERT_TRUE(WaitUntil([&] { return Bar() != base_bar; }, 3000)) << "no chooser";
  PressAll({XK_End, XK_Return});
  ASSERT_TRUE(WaitUntil([&] { return Bar() == base_bar && Image() != base; }, 3000)) << "no row added";

  // Start with the backup on: the save chooser, then a run of about two seconds. The list shows
  // again while the run blocks; a close request during it ends the program after the summary.
  PressAll({XK_F2, XK_Return});
  ASSERT_TRUE(WaitUntil([&] { return Bar() != base_bar; }, 3000)) << "no save chooser";
  Press(XK_F1);
  ASSERT_TRUE(WaitUntil([&] {
    const auto image = Image();
    return Rows(image, height_ - 18, height_) == base_bar && Rows(image, 0, 18) == base_caption;
  }, 1200)) << "the save chooser's image stayed during the run";
  RequestClose();
  ASSERT_TRUE(WaitUntil([&] { return Bar() != base_bar; }, 15000)) << "no summary box";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Running()) << "the program ended before its summary was answered";
  Press(XK_F1);
  EXPECT_TRUE(WaitUntil([&] { return !Running(); }, 5000)) << "the close request was dropped";
}
