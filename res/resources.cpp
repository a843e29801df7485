// The program's resources as data: the main dialog's template, the soft-key menu and its bar,
// the two soft-key labels and the program icon.
#include "res/resources.h"

#include "res/ids.h"

namespace {

// Builds a plain command entry with the separator flag off and no children; callers pass a mark
// only for entries that carry a radio or check mark.
MenuResource Item(const char16_t* text, UINT command, MenuMark mark = MenuMark::None) {
  return {text, command, false, mark, {}};
}
// Empty text, command 0 and the separator flag on: a separator carries no command.
MenuResource Separator() { return {u"", 0, true, MenuMark::None, {}}; }
// The command field is 0 because a popup is reached through its children; the root menu's id is
// set separately after it is built.
MenuResource Popup(const char16_t* text, std::vector<MenuResource> items) {
  return {text, 0, false, MenuMark::None, std::move(items)};
}

// These equal the Windows window-style bits of the same names, so the dialog template below can
// combine them without including the SDK headers.
constexpr DWORD kWsChild = 0x40000000, kWsVisible = 0x10000000, kWsBorder = 0x00800000,
                kWsTabStop = 0x00010000, kWsPopup = 0x80000000, kWsCaption = 0x00C00000;
// These equal the list-view style bits: report view, one selection at a time, and a selection that
// stays visible when the list loses focus.
constexpr DWORD kLvsReport = 0x0001, kLvsSingleSel = 0x0004, kLvsShowSelAlways = 0x0008,
                kLvsAlignLeft = 0x0800;
// These equal the toolbar button styles that make both soft keys drop-down buttons sized to their
// labels.
constexpr DWORD kTbStyleDropDown = 0x0008, kTbStyleAutoSize = 0x0010;

// Called once, from KivanoResources; every resource the program names is collected into one set
// returned by value.
ResourceSet Build() {
  ResourceSet set;
  // The dialog holds a single control, a SysListView32 list in report mode, placed at the dialog's
  // top-left corner.
  set.dialogs.push_back({IDD_KIVANO_DIALOG, u"Kivano", u"宋体", 9, 94, 92,
                         kWsPopup | kWsVisible | kWsCaption,
                         {{static_cast<int>(IDC_FILE_LIST), "SysListView32", 0, 0, 93, 92,
                           kWsChild | kWsVisible | kWsBorder | kWsTabStop | kLvsReport |
                               kLvsSingleSel | kLvsShowSelAlways | kLvsAlignLeft}}});

  // The root popup has no title and two children, whose titles are the same texts as the strings
  // IDS_FILE and IDS_MENU further down. The Options popup nests a third level, where only the
  // fastest-compression entry carries the radio mark.
  MenuResource menu = Popup(u"", {
      Popup(u"文件", {Item(u"全部清除", ID_CMD_CLEAR_ALL), Separator(),
                      Item(u"添加文件", ID_CMD_ADD_FILE), Item(u"删除文件", ID_CMD_DELETE_FILE),
                      Separator(), Item(u"退出", ID_CMD_CANCEL)}),
      Popup(u"菜单",
            {Item(u"开始", ID_CMD_START), Separator(),
             Popup(u"选项", {Item(u"压缩 (最快)", ID_CMD_FASTEST, MenuMark::Radio),
                             Item(u"压缩 (最高)", ID_CMD_MAXIMUM),
                             Item(u"解压缩", ID_CMD_DECOMPRESS), Separator(),
                             Item(u"压缩图标", ID_CMD_COMPRESS_ICONS, MenuMark::Check),
                             Separator(), Item(u"备份文件", ID_CMD_BACKUP, MenuMark::Check)}),
             Separator(), Item(u"关于", ID_CMD_ABOUT)}),
  });
  // Popup always sets command to 0, so the root takes the resource id IDR_MAINFRAME through this
  // field.
  menu.command = IDR_MAINFRAME;
  set.menus.push_back(std::move(menu));

  // Two drop-down buttons, one for the left soft key and one for the right, labelled by string ids
  // rather than text; their third fields are 0 and 1.
  set.menu_bars.push_back({IDR_MAINFRAME, IDR_MAINFRAME,
                           {{ID_SOFTKEY_LEFT, IDS_FILE, 0, kTbStyleDropDown | kTbStyleAutoSize},
                            {ID_SOFTKEY_RIGHT, IDS_MENU, 1, kTbStyleDropDown | kTbStyleAutoSize}}});
  // The labels the two menu-bar buttons refer to by id.
  set.strings = {{IDS_FILE, u"文件"}, {IDS_MENU, u"菜单"}};

  IconResource icon;
  icon.id = IDR_MAINFRAME;
  // Each pixel character in the images below is looked up by one of these letters.
  icon.palette = {{'k', 0xFF1A2A4A}, {'b', 0xFF2F6FC8}, {'l', 0xFF8DB8F0},
                  {'w', 0xFFFFFFFF}, {'y', 0xFFF2B620}};
  // Each image's size matches its rows: 32 strings of 32 characters here and 16 strings of 16 in
  // the next image.
  icon.images.push_back({32, {
              "..........yyyyyyyyyyyyy.........",
              "...........yyyyyyyyyyy..........",
              "............yyyyyyyyy...........",
              ".............yyyyyyy............",
              "..............yyyyy.............",
              "...............yyy..............",
              "................y...............",
              "................................",
              "................................",
              "...kkkkkkkkkkkkkkkkkkkkkkkkkk...",
              "...kbbbbbbbbbbbbbbbbbbbbbbbbk...",
              "...kbbbbbbbbbbbbbbbbbbbbbbbbk...",
              "...kbbbbbbbbbbbbbbbbbbbbbbbbk...",
              "...kbbbbbbbbbbbbbbbbbbbbbbbbk...",
              "...kbbbbbbbbbbbbbbbbbbbbbbbbk...",
              "...kwwwwwwwwwwwwwwwwwwwwwwwwk...",
              "...kllllllllllllllllllllllllk...",
              "...kllllllllllllllllllllllllk...",
              "...kllllllllllllllllllllllllk...",
              "...kllllllllllllllllllllllllk...",
              "...kllllllllllllllllllllllllk...",
              "...kllllllllllllllllllllllllk...",
              "...kkkkkkkkkkkkkkkkkkkkkkkkkk...",
              "................................",
              "................................",
              "................y...............",
              "...............yyy..............",
              "..............yyyyy.............",
              ".............yyyyyyy............",
              "............yyyyyyyyy...........",
              "...........yyyyyyyyyyy..........",
              "..........yyyyyyyyyyyyy.........",
  }});
  icon.images.push_back({16, {
              "......yyyyy.....",
              ".......yyy......",
              "........y.......",
              "................",
              ".kkkkkkkkkkkkkk.",
              ".kbbbbbbbbbbbbk.",
              ".kbbbbbbbbbbbbk.",
              ".kwwwwwwwwwwwwk.",
              ".kllllllllllllk.",
              ".kllllllllllllk.",
              ".kllllllllllllk.",
              ".kkkkkkkkkkkkkk.",
              "................",
              "........y.......",
              ".......yyy......",
              "......yyyyy.....",
  }});
  // Moved, not copied, since the icon already owns both image grids.
  set.icons.push_back(std::move(icon));
  return set;
}

}  // namespace

const ResourceSet& KivanoResources() {
  // A function-local static is built on the first call, thread-safely under C++11, and then lives
  // for the rest of the program, so the returned reference never dangles.
  static const ResourceSet set = Build();
  return set;
}
