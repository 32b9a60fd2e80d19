// Drives kestan.exe from outside, as a technician would, and checks what it
// shows: its window, keys, About dialog, log rows, logo and question box.
//
//   kestan_probe MODE KESTAN_EXE SHOTS_DIR [WORKING_DIR]
//
// MODE:
//   resources  the resources built into KESTAN_EXE (no run)
//   update     with the stand-in driver in the system folder, updating one
//              simulated device: window, arrow keys, About (Alt+"?", Alt+"/"),
//              the log during the update, the logo, the question box
//              answered No, and exit code 0
//   close      the same, but Alt+F4 in the middle of the update: the
//              program ends at once with exit code 0
//   nodll      without the driver: the missing-driver rows, the program
//              keeps running until File, Exit, then exit code 0
// Screenshots are written to SHOTS_DIR as .bmp files. WORKING_DIR is the
// folder the program is started in. Exit code: the number of failed checks
// (0 when all pass).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "probe_support.h"
#include "resource_checks.h"

namespace kestan::probe {
namespace {

// Time limits of the probe's own waits, in milliseconds.
constexpr DWORD kWindowAppears = 20000;
constexpr DWORD kWindowReacts = 5000;
constexpr DWORD kUpdateStarts = 60000;
constexpr DWORD kUpdateEnds = 240000;
constexpr DWORD kProgramEnds = 15000;
constexpr DWORD kDriverRetryPeriod = 6000;  // longer than the 5 s adapter wait

// The main window's layout, written out here as the program must show it.
constexpr char kMainClass[] = "KESTAN";
constexpr char kMainTitle[] = "  KESTAN";
constexpr int kMainWidth = 500;
constexpr int kMainHeight = 250;
constexpr int kLogoLeft = 300;
constexpr int kLogoTop = 5;
constexpr int kRowLeft = 5;
constexpr int kFirstRowTop = 10;
constexpr int kRowPitch = 18;
constexpr int kRows = 10;
constexpr int kLogoId = 129;
// Rows may reach into the logo (rows 0 to 2 share its pixel rows); from this
// logo column on, no log row of an update is long enough to cover it.
constexpr int kLogoColumnsNeverCovered = 48;

constexpr char kDialogClass[] = "#32770";
constexpr char kAboutTitle[] = "About KESTAN";
constexpr int kFirmwareList = 1000;
constexpr char kQuestionTitle[] = "Update done o.k.";
constexpr char kQuestionText[] = "Update another device?";
constexpr char kProgressRow[] = "Programming, please wait";
constexpr char kNoDriverRow[] = "Error USB adapter invalid";

// The entries that the About dialog must list: every named catalogue slot
// built into the program, in slot order.
std::vector<std::string> ExpectedFirmwareList()
{
    std::vector<std::string> entries;
    for (const CatalogueEntry& slot : BuiltInDataSet().catalogue->slots) {
        if (!slot.name) continue;
        entries.push_back(Format("%s ver. %02X.%02X", slot.name, slot.version[1], slot.version[0]));
    }
    return entries;
}

// A picture of the main window, read like a person reads it: row by row.
class MainWindowView {
public:
    explicit MainWindowView(HWND window) : window_(window) { Capture(); }

    void Capture()
    {
        area_ = WindowRect(window_);
        shot_ = CaptureScreen(area_);
        const POINT client = ClientToScreenPoint(window_, 0, 0);
        origin_ = {client.x - area_.left, client.y - area_.top};
    }
    const Pixels& Shot() const { return shot_; }
    const RECT& Area() const { return area_; }

    // Slot `slot` shows `text`: its pixels and, for a whole row, nothing after.
    bool RowShows(int slot, const char* text, bool wholeRow = true) const
    {
        const Pixels expected = RenderRowText(text);
        const int left = origin_.x + kRowLeft;
        const int top = origin_.y + kFirstRowTop + kRowPitch * slot;
        if (!Compare(shot_, left, top, expected).All()) return false;
        return !wholeRow || BandBlank(left + expected.width, top, kTrailingCheck, expected.height);
    }
    bool RowStartsWith(int slot, const char* text) const { return RowShows(slot, text, false); }
    bool RowBlank(int slot) const
    {
        return BandBlank(origin_.x + kRowLeft, origin_.y + kFirstRowTop + kRowPitch * slot, kBlankCheckWidth,
                         RenderRowText("X").height);
    }
    int FindRowStartingWith(const char* text) const
    {
        for (int slot = 0; slot < kRows; ++slot)
            if (RowStartsWith(slot, text)) return slot;
        return -1;
    }
    Match Logo(const Pixels& logo, int fromColumn = 0) const
    {
        return Compare(shot_, origin_.x + kLogoLeft, origin_.y + kLogoTop, logo, fromColumn);
    }

private:
    static constexpr int kTrailingCheck = 12;     // pixels after a row's text that must be blank
    static constexpr int kBlankCheckWidth = 280;  // a blank row, up to just short of the logo

    bool BandBlank(int left, int top, int width, int height) const
    {
        const uint32_t background = ColorRefToPixel(GetSysColor(COLOR_WINDOW));
        const int right = std::min(left + width, static_cast<int>(origin_.x) + kLogoLeft);
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < right; ++x)
                if (x >= 0 && y >= 0 && x < shot_.width && y < shot_.height && shot_.At(x, y) != background)
                    return false;
        return true;
    }
    static uint32_t ColorRefToPixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

    HWND window_;
    RECT area_{};
    Pixels shot_;
    POINT origin_{};
};

class Probe {
public:
    Probe(std::string program, std::string shots, std::string workingDir)
        : programPath_(std::move(program)), shotsDir_(std::move(shots)), workingDir_(std::move(workingDir))
    {
    }

    int Run(const std::string& mode)
    {
        if (mode == "resources") {
            CheckResources(checks_, programPath_);
        } else if (mode == "update") {
            RunUpdate(false);
        } else if (mode == "close") {
            RunUpdate(true);
        } else if (mode == "nodll") {
            RunWithoutDriver();
        } else {
            std::fprintf(stderr, "kestan_probe: unknown mode '%s'\n", mode.c_str());
            return 100;
        }
        std::printf("probe %s: %d failed\n", mode.c_str(), checks_.Failures());
        return checks_.Failures();
    }

private:
    // Starts the program and waits for its main window; null on failure.
    HWND Start(Program& program)
    {
        if (!checks_.Check(program.Started(), "kestan.exe starts")) return nullptr;
        HWND window = nullptr;
        WaitUntil(kWindowAppears, [&] { return (window = FindProcessWindow(program.Id(), kMainClass, nullptr)); });
        if (!checks_.Check(window != nullptr, "its main window of class \"KESTAN\" appears")) return nullptr;
        const RECT rect = WindowRect(window);
        checks_.Check(WindowText(window) == kMainTitle, "the title is \"  KESTAN\"");
        checks_.Check(rect.right - rect.left == kMainWidth && rect.bottom - rect.top == kMainHeight,
                      Format("the window is 500 x 250 (found %ld x %ld)", rect.right - rect.left,
                             rect.bottom - rect.top));
        const LONG style = GetWindowLongA(window, GWL_STYLE);
        checks_.Check((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW && GetMenu(window) != nullptr,
                      "an overlapped window with caption, sizing border, both boxes and a menu");
        return window;
    }

    void Screenshot(const RECT& area, const char* name)
    {
        const std::string path = shotsDir_ + "\\" + name + ".bmp";
        checks_.Check(SaveBitmap(CaptureScreen(area), path), std::string("screenshot ") + name + ".bmp saved");
    }

    void CheckArrowKeys(HWND window)
    {
        Activate(window);
        struct Move {
            WORD key;
            const char* name;
            int dx, dy;
        };
        const Move moves[] = {{VK_RIGHT, "Right", 1, 0}, {VK_DOWN, "Down", 0, 1}, {VK_LEFT, "Left", -1, 0},
                              {VK_UP, "Up", 0, -1},      {VK_RIGHT, "Right", 1, 0}};
        for (const Move& move : moves) {
            const RECT before = WindowRect(window);
            PressKey(move.key);
            RECT after = before;
            WaitUntil(kWindowReacts, [&] { return !EqualRect(&(after = WindowRect(window)), &before); });
            const bool moved = after.left - before.left == move.dx && after.top - before.top == move.dy &&
                               after.right - after.left == before.right - before.left &&
                               after.bottom - after.top == before.bottom - before.top;
            checks_.Check(moved, Format("%s moves the window by (%d, %d) and keeps its size (moved by (%ld, %ld))",
                                        move.name, move.dx, move.dy, after.left - before.left,
                                        after.top - before.top));
        }
        const RECT before = WindowRect(window);
        PressKey('A');
        Sleep(500);
        const RECT after = WindowRect(window);
        checks_.Check(EqualRect(&before, &after) && IsWindow(window), "another key leaves the window as it is");
    }

    // Opens About with Alt and `character`, checks it and closes it with `closeKey`.
    void CheckAbout(const Program& program, HWND window, char character, WORD closeKey, const char* shot)
    {
        Activate(window);
        const std::string how = Format("Alt+\"%c\"", character);
        if (!checks_.Check(PressAltCharacter(character), how + " can be typed on this keyboard")) return;
        HWND about = nullptr;
        WaitUntil(kWindowReacts, [&] { return (about = FindProcessWindow(program.Id(), kDialogClass, kAboutTitle)); });
        if (!checks_.Check(about != nullptr, how + " opens \"About KESTAN\"")) return;

        checks_.Check(GetWindow(about, GW_OWNER) == window && !IsWindowEnabled(window),
                      "About is modal, owned by the main window");
        const POINT dialogClient = ClientToScreenPoint(about, 0, 0);
        const POINT mainClient = ClientToScreenPoint(window, 0, 0);
        checks_.Check(dialogClient.x == mainClient.x && dialogClient.y == mainClient.y,
                      Format("About opens on the main window's client area (dialog client at (%ld, %ld), main "
                             "client at (%ld, %ld))",
                             dialogClient.x, dialogClient.y, mainClient.x, mainClient.y));

        HWND list = GetDlgItem(about, kFirmwareList);
        const std::vector<std::string> entries = ListBoxEntries(list);
        const std::vector<std::string> expected = ExpectedFirmwareList();
        checks_.Check(entries == expected, Format("the list holds the %d built-in images in slot order (found %d)",
                                                  static_cast<int>(expected.size()), static_cast<int>(entries.size())));
#if KESTAN_DATASET_IS_DEMO
        checks_.Check(entries.size() == 64, "the demo data set lists 64 entries");
#endif
        if (!entries.empty()) checks_.Note("first entry: " + entries.front() + ", last: " + entries.back());
        checks_.Check(SendMessageW(list, LB_GETCURSEL, 0, 0) == LB_ERR && SendMessageW(list, LB_GETTOPINDEX, 0, 0) == 0,
                      "the list has no selection and shows its first entry");
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        GetGUIThreadInfo(GetWindowThreadProcessId(about, nullptr), &gui);
        checks_.Check(gui.hwndFocus == GetDlgItem(about, IDOK), "the focus is on OK");

        if (shot) {
            Sleep(300);
            Screenshot(UnionRect(WindowRect(window), WindowRect(about)), shot);
        }
        Activate(about);
        PressKey(closeKey);
        const bool closed = WaitUntil(kWindowReacts, [&] { return !IsWindow(about) || !IsWindowVisible(about); });
        checks_.Check(closed, closeKey == VK_ESCAPE ? "Escape closes About" : "Enter closes About");
        WaitUntil(kWindowReacts, [&] { return IsWindowEnabled(window) != FALSE; });
        checks_.Check(IsWindowEnabled(window), "the main window takes input again");
    }

    // Waits until the log shows the progress row; true once it does.
    bool WaitForProgress(HWND window, MainWindowView& view)
    {
        const bool seen = WaitUntil(kUpdateStarts, [&] {
            view.Capture();
            return view.FindRowStartingWith(kProgressRow) >= 0;
        });
        return checks_.Check(seen, "the log shows \"Programming, please wait\" during the update") && IsWindow(window);
    }

    void CheckLogoAndRows(const MainWindowView& view, const Pixels& logo)
    {
        const Match whole = view.Logo(logo);
        const Match uncovered = view.Logo(logo, kLogoColumnsNeverCovered);
        checks_.Check(logo.width == 160 && logo.height == 46 && uncovered.All() && whole.equal * 20 >= whole.total * 19,
                      Format("the logo's pixels show at client (300, 5) (%d of %d equal)", whole.equal, whole.total));
        int rowsWithText = 0;
        for (int slot = 0; slot < kRows; ++slot) rowsWithText += view.RowBlank(slot) ? 0 : 1;
        checks_.Check(!view.RowBlank(0) && rowsWithText >= 3,
                      Format("the log rows show text (%d rows with text)", rowsWithText));
    }

    HWND WaitForQuestion(const Program& program)
    {
        HWND box = nullptr;
        WaitUntil(kUpdateEnds, [&] { return (box = FindProcessWindow(program.Id(), kDialogClass, kQuestionTitle)); });
        checks_.Check(box != nullptr, "after the update the question box \"Update done o.k.\" appears");
        return box;
    }

    void CheckQuestion(HWND window, HWND box)
    {
        bool text = false;
        bool icon = false;
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (WindowText(child) == kQuestionText) text = true;
            if (ClassName(child) == "Static" && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) icon = true;
        }
        checks_.Check(text, "it asks \"Update another device?\"");
        checks_.Check(icon, "it shows an icon");
        checks_.Check(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && !GetDlgItem(box, IDOK) &&
                          !GetDlgItem(box, IDCANCEL),
                      "its buttons are Yes and No");
        // The default button is drawn as such; pressing Enter below then
        // proves that it answers No.
        const auto buttonType = [box](int id) { return GetWindowLongA(GetDlgItem(box, id), GWL_STYLE) & BS_TYPEMASK; };
        checks_.Check(buttonType(IDNO) == BS_DEFPUSHBUTTON && buttonType(IDYES) == BS_PUSHBUTTON,
                      "No is the default button");
        checks_.Check(GetWindow(box, GW_OWNER) == window && !IsWindowEnabled(window),
                      "it is modal to the main window");

        // Beside the main window, so that the log behind it can be read and
        // one screenshot shows both.
        const RECT mainRect = WindowRect(window);
        SetWindowPos(box, nullptr, mainRect.right + 10, mainRect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Sleep(500);
        MainWindowView view(window);
        bool lastRows = false;
        for (int slot = 0; slot + 2 < kRows && !lastRows; ++slot) {
            lastRows = view.RowBlank(slot) && view.RowShows(slot + 1, "Update done o.k.") &&
                       view.RowShows(slot + 2, "Disconnect device please.");
            for (int after = slot + 3; lastRows && after < kRows; ++after) lastRows = view.RowBlank(after);
        }
        checks_.Check(lastRows, "the log ends with an empty row, \"Update done o.k.\", \"Disconnect device please.\"");
        Screenshot(UnionRect(WindowRect(window), WindowRect(box)), "question");
    }

    void CheckEnds(const Program& program, const char* how)
    {
        DWORD exitCode = 0;
        const bool ended = program.WaitForExit(kProgramEnds, exitCode);
        checks_.Check(ended && exitCode == 0, Format("%s ends the program with exit code 0 (%s, code %lu)", how,
                                                     ended ? "ended" : "still running", exitCode));
    }

    void RunUpdate(bool closeDuringUpdate)
    {
        HMODULE self = LoadLibraryExA(programPath_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        const Pixels logo = BitmapPixels(self, kLogoId);
        if (self) FreeLibrary(self);
        Program program(programPath_, workingDir_);
        HWND window = Start(program);
        if (!window) return;

        MainWindowView view(window);
        if (!closeDuringUpdate) {
            CheckArrowKeys(window);
            CheckAbout(program, window, '?', VK_ESCAPE, "about");
            CheckAbout(program, window, '/', VK_RETURN, nullptr);
        }
        if (!WaitForProgress(window, view)) return;
        if (closeDuringUpdate) {
            Activate(window);
            PressKeysWithAlt(VK_F4);
            CheckEnds(program, "Alt+F4 during the update");
            return;
        }
        Sleep(2000);  // a little further into the update, for the screenshot
        view.Capture();
        CheckLogoAndRows(view, logo);
        Screenshot(view.Area(), "update");

        HWND box = WaitForQuestion(program);
        if (!box) return;
        CheckQuestion(window, box);
        Activate(box);
        PressKey(VK_RETURN);  // the default button, No
        CheckEnds(program, "Enter, the default answer No,");
    }

    void RunWithoutDriver()
    {
        Program program(programPath_, workingDir_);
        HWND window = Start(program);
        if (!window) return;
        MainWindowView view(window);
        const bool shown = WaitUntil(kWindowAppears, [&] {
            view.Capture();
            return view.RowShows(0, kNoDriverRow) && view.RowShows(1, kNoDriverRow);
        });
        checks_.Check(shown, "the log shows \"Error USB adapter invalid\" rows");
        Sleep(kDriverRetryPeriod);
        view.Capture();
        checks_.Check(program.Running() && IsWindow(window) && view.RowShows(0, kNoDriverRow),
                      "the program keeps running and keeps showing the missing driver");
        Screenshot(view.Area(), "no-driver");

        Activate(window);
        PressKeysWithAlt('F');
        Sleep(300);
        PressKey('X');
        CheckEnds(program, "File, Exit");
    }

    Checks checks_;
    std::string programPath_;
    std::string shotsDir_;
    std::string workingDir_;
};

}  // namespace
}  // namespace kestan::probe

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: kestan_probe resources|update|close|nodll KESTAN_EXE SHOTS_DIR [WORKING_DIR]\n");
        return 100;
    }
    kestan::probe::Probe probe(argv[2], argv[3], argc == 5 ? argv[4] : "");
    return probe.Run(argv[1]);
}
