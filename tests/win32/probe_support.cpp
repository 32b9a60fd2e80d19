/*
 * Provides the probe's helpers: check reporting with a failure count, starting and ending the
 * program under test, finding a process's windows and reading their text, synthetic key presses,
 * and pixel capture. CaptureScreen, RenderRowText and BitmapPixels each draw into a Surface and
 * Read it. Read clears the top byte of every pixel, so all three produce 0x00RRGGBB values that
 * Compare can match pixel by pixel. Program holds the process handle, and its destructor ends a
 * process that is still running.
 */
#include "probe_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kestan::probe {

// ---- reporting ---------------------------------------------------------------

bool Checks::Check(bool passed, const std::string& what)
{
    // "ok  " is padded to four characters so its lines align with "FAIL". Returning `passed` lets
    // callers stop at a failed check.
    std::printf("%s %s\n", passed ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!passed) ++failures_;
    return passed;
}

void Checks::Note(const std::string& text)
{
    // The five spaces put a note under the text of the check lines, past the four-letter mark and
    // its space.
    std::printf("     %s\n", text.c_str());
    std::fflush(stdout);
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    // Converts to the ANSI code page, not UTF-8. The first call only measures; the explicit length
    // means no terminating null is counted or stored.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string Format(const char* format, ...)
{
    // Longer output is cut to 1023 characters; vsnprintf still ends the buffer with a null.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// ---- the program under test --------------------------------------------------

Program::Program(const std::string& path, const std::string& workingDir)
{
    // Quoting the path keeps spaces in it from splitting the program's first argument. No further
    // arguments are passed.
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // An empty workingDir passes null, so the program starts in the probe's own current directory.
    // On failure the constructor returns without storing a handle.
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info)) {
        return;
    }
    // The thread handle is not needed, so only the process handle remains for the destructor to
    // close.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

// A probe that gives up leaves nothing running behind it.
Program::~Program()
{
    if (!process_) return;
    if (Running()) TerminateProcess(process_, 255);
    CloseHandle(process_);
}

bool Program::Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

bool Program::WaitForExit(DWORD ms, DWORD& exitCode) const
{
    // On a timeout this returns false without writing exitCode, so the caller's initial value is
    // what gets printed.
    if (!process_ || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process_, &exitCode) != 0;
}

HWND FindProcessWindow(DWORD processId, const char* className, const char* title)
{
    HWND window = nullptr;
    // With a null parent, FindWindowExA walks top-level windows and resumes after the previous
    // match. Same-class windows of other processes, and hidden ones, are skipped.
    while ((window = FindWindowExA(nullptr, window, className, title)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId && IsWindowVisible(window)) return window;
    }
    return nullptr;
}

std::string WindowText(HWND window)
{
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    return Narrow(text);
}

std::string ClassName(HWND window)
{
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Asked in Unicode: the system carries a list box's text across processes
// that way, whatever the two sides use.
std::vector<std::string> ListBoxEntries(HWND list)
{
    std::vector<std::string> entries;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length < 0) break;
        // The extra character holds the null that LB_GETTEXT writes; resize then drops it. A
        // negative LB_GETCOUNT (LB_ERR) runs the loop zero times.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        entries.push_back(Narrow(text));
    }
    return entries;
}

// ---- the keyboard --------------------------------------------------------------

namespace {

INPUT KeyInput(WORD virtualKey, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    // Each event carries both the virtual key and its scan code for the current layout.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

void Send(std::vector<INPUT> inputs)
{
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    // The 50 ms pause after every batch gives the target time to handle the keys before the next
    // check reads its windows.
    Sleep(50);
}

}  // namespace

void Activate(HWND window)
{
    SetForegroundWindow(window);
    // The system may refuse the foreground change, so this waits up to 2 s; the outcome is not
    // checked.
    WaitUntil(2000, [window] { return GetForegroundWindow() == window; });
}

void PressKey(WORD virtualKey) { Send({KeyInput(virtualKey, false), KeyInput(virtualKey, true)}); }

bool PressAltCharacter(char character)
{
    // The low byte is the key and bit 0 of the high byte is Shift; -1 means no key types the
    // character. If '?' maps to the slash key with the Shift bit set, the sequence is Alt down,
    // Shift down, key down, key up, Shift up, Alt up.
    const SHORT scan = VkKeyScanA(character);
    if (scan == -1) return false;
    const WORD key = LOBYTE(scan);
    const bool shift = HIBYTE(scan) & 1;
    std::vector<INPUT> inputs{KeyInput(VK_MENU, false)};
    if (shift) inputs.push_back(KeyInput(VK_SHIFT, false));
    inputs.push_back(KeyInput(key, false));
    inputs.push_back(KeyInput(key, true));
    if (shift) inputs.push_back(KeyInput(VK_SHIFT, true));
    inputs.push_back(KeyInput(VK_MENU, true));
    Send(inputs);
    return true;
}

void PressKeysWithAlt(WORD first)
{
    Send({KeyInput(VK_MENU, false), KeyInput(first, false), KeyInput(first, true), KeyInput(VK_MENU, true)});
}

// ---- pixels ----------------------------------------------------------------------

namespace {

// A 32-bit top-down drawing surface whose pixels can be read.
class Surface {
public:
    Surface(int width, int height)
    {
        HDC screen = GetDC(nullptr);
        dc_ = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes the DIB top-down, so pixel (x, y) sits at index y * width + x.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        // The previous object is restored in the destructor before the bitmap is deleted, so the
        // bitmap is no longer selected when it goes.
        previous_ = SelectObject(dc_, bitmap_);
        width_ = width;
        height_ = height;
    }
    ~Surface()
    {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    HDC Dc() const { return dc_; }
    Pixels Read() const
    {
        // Flushes pending GDI drawing so it has reached the bits before they are copied.
        GdiFlush();
        Pixels pixels;
        pixels.width = width_;
        pixels.height = height_;
        const auto* source = static_cast<const uint32_t*>(bits_);
        pixels.data.assign(source, source + static_cast<std::size_t>(width_) * height_);
        for (auto& p : pixels.data) p &= 0x00FFFFFF;
        return pixels;
    }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace

Pixels CaptureScreen(const RECT& area)
{
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return {};
    Surface surface(width, height);
    HDC screen = GetDC(nullptr);
    // Copies from the screen, so anything lying over the area at that moment is captured as well.
    BitBlt(surface.Dc(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    return surface.Read();
}

bool SaveBitmap(const Pixels& pixels, const std::string& path)
{
    // 32-bit rows need no padding. For example, 500 x 250 pixels give 500000 bytes, and with the
    // 14- and 40-byte headers bfSize is 500054.
    const uint32_t imageBytes = static_cast<uint32_t>(pixels.data.size() * 4);
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + imageBytes;
    info.biSize = sizeof info;
    info.biWidth = pixels.width;
    info.biHeight = -pixels.height;  // top row first
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    info.biSizeImage = imageBytes;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(pixels.data.data()), imageBytes);
    // The stream state reports a failed open as well as a failed write.
    return static_cast<bool>(out);
}

POINT ClientToScreenPoint(HWND window, int x, int y)
{
    POINT point{x, y};
    ClientToScreen(window, &point);
    return point;
}

RECT WindowRect(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

RECT UnionRect(const RECT& a, const RECT& b)
{
    RECT out;
    ::UnionRect(&out, &a, &b);
    return out;
}

Pixels RenderRowText(const char* text)
{
    const int length = static_cast<int>(std::strlen(text));
    SIZE size{};
    {
        HDC screen = GetDC(nullptr);
        HDC measure = CreateCompatibleDC(screen);
        // The measuring DC and the Surface both draw with a memory DC's default font, so the
        // measured size fits the drawn text.
        GetTextExtentPoint32A(measure, text, length, &size);
        DeleteDC(measure);
        ReleaseDC(nullptr, screen);
    }
    // Empty text measures zero wide and gives empty Pixels.
    if (size.cx <= 0 || size.cy <= 0) return {};
    Surface surface(size.cx, size.cy);
    RECT all{0, 0, size.cx, size.cy};
    FillRect(surface.Dc(), &all, GetSysColorBrush(COLOR_WINDOW));
    TextOutA(surface.Dc(), 0, 0, text, length);
    return surface.Read();
}

Pixels BitmapPixels(HMODULE module, int id)
{
    HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(id));
    if (!bitmap) return {};
    BITMAP size{};
    GetObjectA(bitmap, sizeof size, &size);
    Surface surface(size.bmWidth, size.bmHeight);
    HDC source = CreateCompatibleDC(surface.Dc());
    HGDIOBJ previous = SelectObject(source, bitmap);
    // Blitting the loaded resource into the 32-bit surface gives pixels in the same format as a
    // screen capture.
    BitBlt(surface.Dc(), 0, 0, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
    SelectObject(source, previous);
    DeleteDC(source);
    DeleteObject(bitmap);
    return surface.Read();
}

Match Compare(const Pixels& shot, int left, int top, const Pixels& picture, int fromColumn)
{
    Match match;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = fromColumn; x < picture.width; ++x) {
            // Every picture pixel from fromColumn on is counted, even one that falls outside the
            // shot, so a part lying off screen lowers equal against total. For example, the 160 x
            // 46 logo checked from column 48 gives a total of 112 * 46 = 5152.
            ++match.total;
            const int sx = left + x;
            const int sy = top + y;
            if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) continue;
            if (shot.At(sx, sy) == picture.At(x, y)) ++match.equal;
        }
    }
    return match;
}

}  // namespace kestan::probe
