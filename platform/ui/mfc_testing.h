// What tests and screenshots need of the window layer: an offscreen window system, presses of
// the soft keys, the open popup's items, menu marks and a picture of the screen.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/mfc.h"
#include "platform/ui/resources.h"

// Creates the window system once for the process (the platform comes from QT_QPA_PLATFORM).
void InitWindowSystemForTests();
void SetAppTitleForTests(TextView title);

// Presses F1 (left) or F2 (right) on the dialog's screen, as the user would.
void PressSoftKey(HWND dialog, bool right);
// Items of the open soft-key popup and its nested popups: "-" for a separator, ">text" for a
// nested popup, then its items indented by two blanks.
std::vector<std::string> OpenPopupItems();
// Chooses the item with this command in the open popup (or a nested one), lets the command
// run, and tells whether the item was there.
bool ChooseFromOpenPopup(UINT command);
bool IsPopupOpen();
void ClosePopups();
MenuMark GetMenuItemMark(HMENU menu, UINT command);
// Handles pending window events (posted commands, paints).
void ProcessEvents();
// PNG of the dialog's whole screen, with what is open on it (popups, boxes).
bool SaveScreenshot(HWND dialog, const std::string& png_path);
// Opens the nested popup with this text inside the open soft-key popup.
bool OpenNestedPopup(const std::string& text);
