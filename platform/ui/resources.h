// Resource data the window layer builds from: dialog templates, menus, menu bars, strings and
// icons, each under its number. The program registers its own set at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/mfc.h"

struct ControlResource {
  int id = 0;
  std::string window_class;  // "SysListView32"
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
};

struct DialogResource {
  UINT id = 0;
  Text caption;
  Text font;
  int point_size = 0;
  int cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  std::vector<ControlResource> controls;
};

enum class MenuMark { None, Check, Radio };

struct MenuResource {
  Text text;  // empty for a separator
  UINT command = 0;
  bool separator = false;
  MenuMark mark = MenuMark::None;
  std::vector<MenuResource> items;  // a popup when not empty
  bool checkable = false;  // has taken a mark while the program ran, so may show one again
};

struct MenuBarButton {
  UINT button_id = 0;
  UINT string_id = 0;   // label
  int popup_index = 0;  // popup of the menu this button opens
  DWORD style = 0;
};

struct MenuBarResource {
  UINT id = 0;
  UINT menu_id = 0;
  std::vector<MenuBarButton> buttons;
};

// An icon as rows of palette letters: '.' is transparent, other letters index the palette.
struct IconImage {
  int size = 0;
  std::vector<std::string> rows;
};
struct IconResource {
  UINT id = 0;
  std::vector<std::pair<char, std::uint32_t>> palette;  // letter -> 0xAARRGGBB
  std::vector<IconImage> images;
};

struct StringResource {
  UINT id = 0;
  Text text;
};

struct ResourceSet {
  std::vector<DialogResource> dialogs;
  std::vector<MenuResource> menus;  // the root item's command is the menu's number
  std::vector<MenuBarResource> menu_bars;
  std::vector<StringResource> strings;
  std::vector<IconResource> icons;
};

// The program's resources; not owned, must outlive the program.
void RegisterResources(const ResourceSet* resources);
const DialogResource* FindDialog(UINT id);
const MenuResource* FindMenu(UINT id);
const MenuBarResource* FindMenuBar(UINT id);
const IconResource* FindIcon(UINT id);
Text LoadString(UINT id);
