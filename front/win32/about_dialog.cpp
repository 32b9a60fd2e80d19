#include "about_dialog.h"

#include <cstdio>

#include "data/catalogue.h"
#include "resource_ids.h"

namespace kestan::win32 {
namespace {

// "NAME ver. 03.12": byte 1 of the version, then byte 0.
constexpr char kFirmwareEntryFormat[] = "%s ver. %02X.%02X";
constexpr std::size_t kEntryBytes = 260;  // catalogue names are at most 248 characters

// Empties the list and fills it in catalogue slot order. LB_INSERTSTRING at
// the end does not sort, although the list box carries the sort style.
void FillFirmwareList(HWND list)
{
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    const Catalogue& catalogue = *BuiltInDataSet().catalogue;
    for (const CatalogueEntry& slot : catalogue.slots) {
        if (!slot.name) continue;
        char entry[kEntryBytes];
        std::snprintf(entry, sizeof entry, kFirmwareEntryFormat, slot.name, slot.version[1], slot.version[0]);
        SendMessageA(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(entry));
    }
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SendMessageA(list, LB_SETTOPINDEX, 0, 0);
}

}  // namespace

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        FillFirmwareList(GetDlgItem(dialog, IDC_FIRMWARE_LIST));
        return TRUE;  // the system puts the focus on OK, the first tab stop
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace kestan::win32
