// Resource numbers of the Windows program, shared by kestan.rc and the code.
// Only #defines here: the resource compiler reads this file too.
#pragma once

#define IDS_APP_TITLE 103       // string: the window title, "  KESTAN"
#define IDS_CLASS_NAME 109      // string: the window class name, "KESTAN"
#define IDM_MAIN_MENU 109       // menu: File, Exit / Help, About ...
#define IDA_MAIN_KEYS 109       // accelerators: Alt with "?" or "/" opens About
#define IDI_KESTAN 107          // icon: a chip with a downward arrow
#define IDB_LOGO 129            // bitmap: the logo, 160 x 46, 16 colours
#define IDD_ABOUTBOX 103        // dialog: About KESTAN
#define IDC_FIRMWARE_LIST 1000  // the About dialog's list of built-in firmware

// The main window's two commands.
#define CMD_ABOUT 104
#define CMD_EXIT 105
