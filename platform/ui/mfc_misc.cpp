// Screen metrics, icons, message boxes, the busy cursor, plain windows and the resource registry.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/mfc_internal.h"
#include "platform/ui/phone_box.h"

namespace {

// Set by RegisterResources. Until then every lookup returns null and LoadString returns an empty
// Text. The set is held by pointer and must outlive its use.
const ResourceSet* g_resources = nullptr;
// When set, AfxMessageBox returns the responder's answer and shows no box.
MessageBoxResponder g_responder;
// Count of live CWaitCursor objects. Only the outermost one sets and restores the override cursor.
int g_busy_depth = 0;
// Loaded icons live as long as the program, like its resources.
auto& g_icons = *new std::map<UINT, QIcon*>();

// Linear search that returns the first entry with the id, so any later duplicate is never found.
template <class T>
const T* FindById(const std::vector<T>& list, UINT id) {
  for (const T& item : list)
    if (item.id == id) return &item;
  return nullptr;
}

}  // namespace

void RegisterResources(const ResourceSet* resources) { g_resources = resources; }
const DialogResource* FindDialog(UINT id) { return g_resources ? FindById(g_resources->dialogs, id) : nullptr; }
const MenuBarResource* FindMenuBar(UINT id) { return g_resources ? FindById(g_resources->menu_bars, id) : nullptr; }
const IconResource* FindIcon(UINT id) { return g_resources ? FindById(g_resources->icons, id) : nullptr; }
// Menus are matched on their command field, not an id as in the other lookups.
const MenuResource* FindMenu(UINT id) {
  if (!g_resources) return nullptr;
  for (const MenuResource& menu : g_resources->menus)
    if (menu.command == id) return &menu;
  return nullptr;
}
Text LoadString(UINT id) {
  const StringResource* s = g_resources ? FindById(g_resources->strings, id) : nullptr;
  return s ? s->text : Text();
}

// The environment is read on every call. "240x320" gives 240 and 320. A value that fails to parse,
// or has a side outside 120..2000, keeps both defaults. Any other index gives 0.
int GetSystemMetrics(int index) {
  int cx = 176, cy = 220;
  if (const char* env = std::getenv("KIVANO_SCREEN")) {
    int w = 0, h = 0;
    if (std::sscanf(env, "%dx%d", &w, &h) == 2 && w >= 120 && h >= 120 && w <= 2000 && h <= 2000) {
      cx = w;
      cy = h;
    }
  }
  return index == SM_CXSCREEN ? cx : index == SM_CYSCREEN ? cy : 0;
}

// Cached by id, so repeated calls return the same handle; a failed lookup is not cached. Each
// image becomes a square pixmap. A cell whose letter is in the palette takes that colour (a later
// duplicate letter wins). Other cells, and rows or cells missing from the data, stay transparent.
HICON LoadIcon(UINT resource_id) {
  if (auto it = g_icons.find(resource_id); it != g_icons.end())
    return reinterpret_cast<HICON>(it->second);
  const IconResource* res = FindIcon(resource_id);
  if (!res) return nullptr;
  auto* icon = new QIcon();
  for (const IconImage& image : res->images) {
    QImage pixels(image.size, image.size, QImage::Format_ARGB32);
    pixels.fill(Qt::transparent);
    for (int y = 0; y < image.size && y < static_cast<int>(image.rows.size()); ++y)
      for (int x = 0; x < image.size && x < static_cast<int>(image.rows[y].size()); ++x)
        for (const auto& [letter, argb] : res->palette)
          if (image.rows[y][x] == letter) pixels.setPixel(x, y, argb);
    icon->addPixmap(QPixmap::fromImage(pixels));
  }
  g_icons[resource_id] = icon;
  return reinterpret_cast<HICON>(icon);
}

void SetMessageBoxResponder(MessageBoxResponder responder) { g_responder = std::move(responder); }

int AfxMessageBox(TextView text, UINT style) {
  if (g_responder) return g_responder(Text(text), style);
  PhoneBoxContent content;
  content.caption = QString::fromStdU16String(AppTitle());
  content.text = QString::fromStdU16String(Text(text));
  // Only these bits choose the icon, and any value not listed gives no icon.
  const UINT icon = style & 0xF0;
  content.icon = icon == MB_ICONQUESTION ? PhoneBoxIcon::Question
              : icon == MB_ICONINFORMATION ? PhoneBoxIcon::Information
              : icon == 0x30 ? PhoneBoxIcon::Warning
              : icon == 0x10 ? PhoneBoxIcon::Error : PhoneBoxIcon::None;
  content.screen = QSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  // The buttons sit on the soft keys, first on the left; the phone's own buttons speak Chinese.
  // Escape gives the box's cancel answer: No for a question, OK where OK is all there is.
  int left = IDOK, right = 0;
  // Any style other than yes/no and OK/cancel shows a single OK key, and right stays 0.
  switch (style & 0xF) {
    case MB_YESNO:
      content.left_key = QString::fromUtf8("是");
      content.right_key = QString::fromUtf8("否");
      left = IDYES;
      right = IDNO;
      break;
    case MB_OKCANCEL:
      content.left_key = QString::fromUtf8("确定");
      content.right_key = QString::fromUtf8("取消");
      right = IDCANCEL;
      break;
    default:
      content.left_key = QString::fromUtf8("确定");
      break;
  }
  // Escape gives the right answer whenever there is a right key. Enter defaults to the right key
  // only with MB_DEFBUTTON2 and two keys. For example, MB_YESNO|MB_DEFBUTTON2 makes IDNO the Enter
  // answer.
  content.escape = right ? PhoneBoxAnswer::Right : PhoneBoxAnswer::Left;
  content.enter = (style & MB_DEFBUTTON2) && right ? PhoneBoxAnswer::Right : PhoneBoxAnswer::Left;
  return ShowPhoneBox(ActiveDeviceScreen(), content) == PhoneBoxAnswer::Left ? left : right;
}

CWaitCursor::CWaitCursor() {
  // Without qApp the depth is still counted, so a later destructor stays balanced.
  if (g_busy_depth++ == 0 && qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor() {
  if (--g_busy_depth == 0 && qApp) QApplication::restoreOverrideCursor();
}

int BusyCursorDepth() { return g_busy_depth; }

CWnd::~CWnd() = default;

void CWnd::UpdateWindow() {
  // Paints pending changes at once; input stays queued, as on the phone while a command runs.
  if (QWidget* w = ToWidget(m_hWnd)) w->repaint();
}

// Uses parent-relative geometry, not screen coordinates, with right and bottom exclusive: position
// 10,20 and size 30x40 give 10,20,40,60.
CRect CWnd::GetWindowRect() const {
  const QWidget* w = ToWidget(m_hWnd);
  if (!w) return {};
  const QRect r = w->geometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
