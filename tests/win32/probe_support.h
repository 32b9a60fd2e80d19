// What the probe needs to look at and drive kestan.exe from outside, as a
// person would: its process, its windows, the keyboard, and the pixels on
// the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestan::probe {

// ---- reporting ---------------------------------------------------------------

// Prints one line per check and remembers whether any failed.
class Checks {
public:
    bool Check(bool passed, const std::string& what);
    void Note(const std::string& text);
    int Failures() const { return failures_; }

private:
    int failures_ = 0;
};

std::string Narrow(const std::wstring& text);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- the program under test --------------------------------------------------

class Program {
public:
    // Starts `path` in `workingDir` (empty: the probe's own).
    Program(const std::string& path, const std::string& workingDir);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }
    bool Running() const;
    // Waits up to `ms` for the end; true with its exit code if it ended.
    bool WaitForExit(DWORD ms, DWORD& exitCode) const;

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// Polls `condition` every 50 ms until it holds or `ms` have passed.
template <typename Condition>
bool WaitUntil(DWORD ms, Condition condition)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= ms) return false;
        Sleep(50);
    }
}

// The first top-level window of process `processId` with that class and,
// when `title` is not null, that title.
HWND FindProcessWindow(DWORD processId, const char* className, const char* title);
std::string WindowText(HWND window);
std::string ClassName(HWND window);
// The list box's entries, read as text.
std::vector<std::string> ListBoxEntries(HWND list);

// ---- the keyboard --------------------------------------------------------------

// Brings `window` to the front, so that the keys go to it.
void Activate(HWND window);
void PressKey(WORD virtualKey);
// Types `character` with Alt held, with whatever keys the layout needs for it.
bool PressAltCharacter(char character);
// Alt, then the menu's mnemonic, then the item's.
void PressKeysWithAlt(WORD first);

// ---- pixels ----------------------------------------------------------------------

// 0x00RRGGBB per pixel, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> data;
    uint32_t At(int x, int y) const { return data[static_cast<std::size_t>(y) * width + x]; }
};

Pixels CaptureScreen(const RECT& area);
bool SaveBitmap(const Pixels& pixels, const std::string& path);

// The screen position of `window`'s client point (x, y).
POINT ClientToScreenPoint(HWND window, int x, int y);
RECT WindowRect(HWND window);
RECT UnionRect(const RECT& a, const RECT& b);

// `text` drawn as the main window draws a log row: system font, black on
// the window colour.
Pixels RenderRowText(const char* text);
// The pixels of the bitmap resource `id` of module `module`, unscaled.
Pixels BitmapPixels(HMODULE module, int id);

// How many pixels of `picture` equal those of `shot` at (left, top), and the
// same counted over the columns from `fromColumn` on.
struct Match {
    int equal = 0;
    int total = 0;
    bool All() const { return equal == total && total > 0; }
};
Match Compare(const Pixels& shot, int left, int top, const Pixels& picture, int fromColumn = 0);

}  // namespace kestan::probe
