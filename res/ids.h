// Numbers of the program's resources, controls and menu commands.
#pragma once

constexpr unsigned IDD_KIVANO_DIALOG = 102;
constexpr unsigned IDR_MAINFRAME = 128;  // icon, menu and menu bar share the number
constexpr unsigned IDC_FILE_LIST = 1000;
constexpr unsigned IDS_FILE = 4;
constexpr unsigned IDS_MENU = 5;
constexpr unsigned ID_SOFTKEY_LEFT = 101;
constexpr unsigned ID_SOFTKEY_RIGHT = 103;
constexpr unsigned ID_MENU_BAR = 0xE800;

constexpr unsigned ID_CMD_CANCEL = 2;  // "退出": the framework's cancel
constexpr unsigned ID_CMD_ABOUT = 32772;
constexpr unsigned ID_CMD_CLEAR_ALL = 32774;
constexpr unsigned ID_CMD_START = 32775;
constexpr unsigned ID_CMD_FASTEST = 32776;
constexpr unsigned ID_CMD_MAXIMUM = 32777;
constexpr unsigned ID_CMD_DECOMPRESS = 32778;
constexpr unsigned ID_CMD_COMPRESS_ICONS = 32779;
constexpr unsigned ID_CMD_BACKUP = 32780;
constexpr unsigned ID_CMD_ADD_FILE = 32781;
constexpr unsigned ID_CMD_DELETE_FILE = 32782;
