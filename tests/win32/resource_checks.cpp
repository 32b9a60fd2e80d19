/*
 * Loads kestan.exe as a data file and compares each of its resources with numbers and texts
 * written out here. CheckResources runs the string, menu, accelerator, icon, logo and dialog
 * checks in that order against one module handle, then frees it. The checks that go by library
 * calls use LoadString, LoadMenu and CopyAcceleratorTable. The icon group and the dialog template
 * are walked byte by byte with Reader, which reads past nothing: once a read would overrun, it
 * yields zero and Ok stays false. Every outcome goes through Checks, so one failure does not stop
 * the rest.
 */
#include "kestan_version.h"
#include "resource_checks.h"

#include <cctype>
#include <cstring>

namespace kestan::probe {
namespace {

// The numbers are written out here rather than taken from the program's
// header, so that a wrong number there shows as a failure here.
constexpr int kTitleString = 103;
// One number can name resources of different types: 109 is the class string, the menu and the
// accelerator table, and 103 is both the title string and the About dialog.
constexpr int kClassString = 109;
constexpr int kMenu = 109;
constexpr int kAccelerators = 109;
constexpr int kIcon = 107;
constexpr int kLogo = 129;
constexpr int kAboutDialog = 103;
constexpr int kCommandAbout = 104;
constexpr int kCommandExit = 105;
constexpr int kFirmwareList = 1000;

// Reads a resource's bytes in order, as its layout is defined.
class Reader {
public:
    // Reads in place from `data`, which must outlive the reader; multi-byte values are copied out
    // with memcpy, so unaligned offsets are fine.
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Ok() const { return ok_; }
    // Yields 0 when fewer than two bytes remain, and Ok is false from then on, since nothing
    // resets ok_.
    uint16_t Word()
    {
        uint16_t value = 0;
        Take(&value, sizeof value);
        return value;
    }
    uint32_t Dword()
    {
        uint32_t value = 0;
        Take(&value, sizeof value);
        return value;
    }
    int16_t Short() { return static_cast<int16_t>(Word()); }
    uint8_t Byte()
    {
        uint8_t value = 0;
        Take(&value, sizeof value);
        return value;
    }
    std::string WideString()
    {
        std::wstring text;
        // Reads UTF-16 units up to the terminating zero or until the bytes run out, whichever
        // comes first.
        for (uint16_t c = Word(); ok_ && c != 0; c = Word()) text.push_back(static_cast<wchar_t>(c));
        return Narrow(text);
    }
    // A name or a number: "#107" for the number 107, "" for none.
    std::string NameOrOrdinal()
    {
        const std::size_t mark = at_;
        const uint16_t first = Word();
        // A template field is 0x0000 for none, 0xFFFF followed by an ordinal, or else a
        // zero-terminated string; for example the units FFFF 006B give "#107".
        if (first == 0x0000) return "";
        if (first == 0xFFFF) return Format("#%u", static_cast<unsigned>(Word()));
        // Rewinds so that the first unit, already read, becomes the string's first character.
        at_ = mark;
        return WideString();
    }
    // Rounds up to a multiple of four from the start of the resource: 13 becomes 16, and 16 stays
    // 16.
    void AlignDword() { at_ = (at_ + 3) & ~static_cast<std::size_t>(3); }
    // Checks no bounds itself; a skip past the end shows up when the next read fails.
    void Skip(std::size_t n) { at_ += n; }

private:
    void Take(void* out, std::size_t n)
    {
        // The read is all or nothing: on overrun `out` keeps its zero and at_ does not move.
        if (at_ + n > size_) {
            ok_ = false;
            return;
        }
        std::memcpy(out, data_ + at_, n);
        at_ += n;
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

bool ResourceBytes(HMODULE module, int id, LPCSTR type, const uint8_t*& data, std::size_t& size)
{
    // The returned pointer is into the module's mapped image, not a copy, so it is good only until
    // FreeLibrary.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    data = static_cast<const uint8_t*>(LockResource(loaded));
    size = SizeofResource(module, found);
    return data != nullptr;
}

std::string LoadedString(HMODULE module, int id)
{
    // A missing string leaves the buffer empty, so the comparison fails rather than the call;
    // longer texts are cut to 255 characters.
    char text[256] = "";
    LoadStringA(module, static_cast<UINT>(id), text, sizeof text);
    return text;
}

void CheckStrings(Checks& checks, HMODULE module)
{
    // The two blanks are part of the expected text, not padding.
    checks.Check(LoadedString(module, kTitleString) == "  KESTAN", "string 103 is \"  KESTAN\" (two leading blanks)");
    checks.Check(LoadedString(module, kClassString) == "KESTAN", "string 109 is \"KESTAN\"");
}

std::string MenuText(HMENU menu, int position)
{
    char text[128] = "";
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
    return text;
}

void CheckMenu(Checks& checks, HMODULE module)
{
    HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(kMenu));
    if (!checks.Check(menu != nullptr, "menu 109 exists")) return;
    HMENU file = GetSubMenu(menu, 0);
    HMENU help = GetSubMenu(menu, 1);
    // The top-level items are read by position, so an extra or reordered popup fails this check.
    checks.Check(GetMenuItemCount(menu) == 2 && MenuText(menu, 0) == "&File" && MenuText(menu, 1) == "&Help",
                 "menu 109 holds the popups \"&File\" and \"&Help\"");
    checks.Check(file && GetMenuItemCount(file) == 1 && MenuText(file, 0) == "E&xit" &&
                     GetMenuItemID(file, 0) == kCommandExit,
                 "File holds \"E&xit\", command 105");
    checks.Check(help && GetMenuItemCount(help) == 1 && MenuText(help, 0) == "&About ..." &&
                     GetMenuItemID(help, 0) == kCommandAbout,
                 "Help holds \"&About ...\", command 104");
    DestroyMenu(menu);
}

void CheckAccelerators(Checks& checks, HMODULE module)
{
    HACCEL table = LoadAcceleratorsA(module, MAKEINTRESOURCEA(kAccelerators));
    if (!checks.Check(table != nullptr, "accelerators 109 exist")) return;
    ACCEL entries[8];
    // At most eight entries are copied, and count is how many were; the check then requires
    // exactly two.
    const int count = CopyAcceleratorTableA(table, entries, 8);
    bool question = false;
    bool slash = false;
    bool others = false;
    for (int i = 0; i < count; ++i) {
        // Character accelerators with Alt: FALT without FVIRTKEY.
        const bool altCharacter = (entries[i].fVirt & (FVIRTKEY | FALT | FSHIFT | FCONTROL)) == FALT;
        if (altCharacter && entries[i].key == '?' && entries[i].cmd == kCommandAbout) question = true;
        else if (altCharacter && entries[i].key == '/' && entries[i].cmd == kCommandAbout) slash = true;
        else others = true;
    }
    checks.Check(question && slash && !others && count == 2,
                 "accelerators 109: Alt with the typed characters \"?\" and \"/\" give 104, and nothing else");
    DestroyAcceleratorTable(table);
}

void CheckIcon(Checks& checks, HMODULE module)
{
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    // Type 14 is the icon group: a six-byte header with the image count, then one 14-byte entry
    // per image.
    if (!checks.Check(ResourceBytes(module, kIcon, MAKEINTRESOURCEA(14), data, size), "icon 107 exists")) return;
    Reader group(data, size);
    group.Word();  // reserved
    group.Word();  // type
    const int count = group.Word();
    bool big = false;
    bool small = false;
    for (int i = 0; i < count && group.Ok(); ++i) {
        const int width = group.Byte();
        const int height = group.Byte();
        const int colours = group.Byte();
        group.Byte();
        group.Word();  // planes
        const int bits = group.Word();
        group.Dword();  // bytes
        group.Word();   // image id
        // An image counts only if both its colour count is 16 and its bit depth is 4.
        const bool sixteenColours = colours == 16 && bits == 4;
        if (width == 32 && height == 32 && sixteenColours) big = true;
        if (width == 16 && height == 16 && sixteenColours) small = true;
    }
    checks.Check(group.Ok() && count == 2 && big && small,
                 "icon 107 has two images, 32 x 32 and 16 x 16, 16 colours each");
}

void CheckLogo(Checks& checks, HMODULE module)
{
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    // Type 2 is a bitmap, whose data begins with BITMAPINFOHEADER and has no file header; if it is
    // shorter than that, the header stays zero and the check below fails.
    if (!checks.Check(ResourceBytes(module, kLogo, MAKEINTRESOURCEA(2), data, size), "bitmap 129 exists")) return;
    BITMAPINFOHEADER header{};
    if (size >= sizeof header) std::memcpy(&header, data, sizeof header);
    checks.Check(header.biWidth == 160 && header.biHeight == 46 && header.biBitCount == 4,
                 Format("bitmap 129 is 160 x 46 at 4 bits per pixel (found %ld x %ld at %d)",
                        static_cast<long>(header.biWidth), static_cast<long>(header.biHeight), header.biBitCount));
}

// A template names a system control class by number or by name; either
// makes the same control.
std::string ControlClass(const std::string& named)
{
    // System classes appear as ordinals 0x80, 0x82 and 0x83; named classes are upper-cased so that
    // "Button" and "BUTTON" compare equal.
    if (named == "#128") return "BUTTON";
    if (named == "#130") return "STATIC";
    if (named == "#131") return "LISTBOX";
    std::string upper = named;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

struct ControlTemplate {
    uint32_t style;
    int x, y, cx, cy;
    int32_t id;
    std::string windowClass;
    std::string text;
};

struct ExpectedControl {
    const char* what;
    std::string windowClass;  // "STATIC", "BUTTON" or "LISTBOX"
    int32_t id;               // -1 for none
    std::string text;
    uint32_t style;           // bits that must be set, besides WS_CHILD | WS_VISIBLE
    uint32_t typeMask;        // bits that must equal `style` under this mask
    int x, y, cx, cy;
};

void CheckControl(Checks& checks, const ControlTemplate& found, const ExpectedControl& expected)
{
    // Child and visible are required of every control, whatever the table lists.
    const uint32_t required = expected.style | WS_CHILD | WS_VISIBLE;
    // Under typeMask the bits must match exactly: for the list box the owner-draw and
    // multiple-selection bits must all be clear, because its expected style sets none of them.
    const bool styleOk = (found.style & required) == required &&
                         (found.style & expected.typeMask) == (expected.style & expected.typeMask);
    checks.Check(found.windowClass == expected.windowClass && found.id == expected.id &&
                     found.text == expected.text && styleOk && found.x == expected.x && found.y == expected.y &&
                     found.cx == expected.cx && found.cy == expected.cy,
                 Format("dialog 103: %s at (%d, %d), %d x %d (found %s id %ld \"%s\" style %08lx at (%d, %d), %d x %d)",
                        expected.what, expected.x, expected.y, expected.cx, expected.cy, found.windowClass.c_str(),
                        static_cast<long>(found.id), found.text.c_str(), static_cast<unsigned long>(found.style),
                        found.x, found.y, found.cx, found.cy));
}

void CheckAboutTemplate(Checks& checks, HMODULE module)
{
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!checks.Check(ResourceBytes(module, kAboutDialog, MAKEINTRESOURCEA(5), data, size), "dialog 103 exists"))
        return;
    Reader r(data, size);
    const uint16_t version = r.Word();
    const uint16_t signature = r.Word();
    // Version 1 with signature 0xFFFF marks the extended layout, which every read below assumes.
    if (!checks.Check(version == 1 && signature == 0xFFFF, "dialog 103 is an extended template")) return;
    r.Dword();  // help id
    r.Dword();  // extended style
    const uint32_t style = r.Dword();
    const int count = r.Word();
    const int x = r.Short(), y = r.Short(), cx = r.Short(), cy = r.Short();
    const std::string menu = r.NameOrOrdinal();
    const std::string windowClass = r.NameOrOrdinal();
    const std::string title = r.WideString();
    // The font fields exist only under DS_SETFONT; they are read regardless, and the style check
    // above requires that flag.
    const int points = r.Word();
    const int weight = r.Word();
    const int italic = r.Byte();
    const int charset = r.Byte();
    const std::string face = r.WideString();

    const uint32_t dialogStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    checks.Check(style == dialogStyle,
                 Format("dialog 103: pop-up, caption, system menu, modal frame, own fixed-system font (style %08lx)",
                        static_cast<unsigned long>(style)));
    checks.Check(x == 0 && y == 0 && cx == 234 && cy == 127 && menu.empty() && windowClass.empty(),
                 Format("dialog 103: at (0, 0), 234 x 127 (found (%d, %d), %d x %d)", x, y, cx, cy));
    checks.Check(title == "About KESTAN", "dialog 103: title \"About KESTAN\"");
    checks.Check(points == 8 && face == "MS Shell Dlg" && weight == 400 && italic == 0 && charset == DEFAULT_CHARSET,
                 "dialog 103: font \"MS Shell Dlg\", 8 points, normal, not italic, default character set");

    // The entries must appear in the template's own order, since each is compared with the next
    // control read.
    const ExpectedControl expected[] = {
        {"the icon", "STATIC", -1, "#107", SS_ICON, SS_TYPEMASK, 14, 31, 20, 20},
        {"the version line", "STATIC", -1, KESTAN_VERSION_LINE, SS_LEFT | SS_NOPREFIX | WS_GROUP, SS_TYPEMASK, 42, 31,
         75, 8},
        {"the OK button", "BUTTON", IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, BS_TYPEMASK, 34, 90, 50, 14},
        {"the list heading", "STATIC", -1, "Firmware update:", SS_LEFT | WS_GROUP, SS_TYPEMASK, 122, 7, 89, 8},
        {"the firmware list", "LISTBOX", kFirmwareList, "",
         WS_BORDER | WS_VSCROLL | LBS_DISABLENOSCROLL | LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_TABSTOP,
         LBS_MULTIPLESEL | LBS_EXTENDEDSEL | LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE, 122, 18, 105, 100},
    };
    // With any other count the per-control reads would pair the wrong entries, so they are
    // skipped.
    if (!checks.Check(count == 5, Format("dialog 103 has five controls (found %d)", count))) return;
    for (const ExpectedControl& want : expected) {
        // Each control entry starts on a four-byte boundary from the resource's start.
        r.AlignDword();
        ControlTemplate control{};
        r.Dword();  // help id
        r.Dword();  // extended style
        control.style = r.Dword();
        control.x = r.Short();
        control.y = r.Short();
        control.cx = r.Short();
        control.cy = r.Short();
        // In the extended layout the id is 32 bits wide.
        control.id = static_cast<int32_t>(r.Dword());
        control.windowClass = ControlClass(r.NameOrOrdinal());
        control.text = r.NameOrOrdinal();
        // Creation data is a byte count followed by that many bytes; a count of zero skips
        // nothing.
        r.Skip(r.Word());  // creation data
        // A 16-bit 0xFFFF read into 32 bits is 65535, so it is mapped to the -1 that the table
        // expects.
        if (control.id == 0xFFFF) control.id = -1;  // a 16-bit -1 from some compilers
        CheckControl(checks, control, want);
    }
    // Ok is false if any read in the walk ran past the resource, including a skip past its end.
    checks.Check(r.Ok(), "dialog 103's template reads to its end");
}

}  // namespace

void CheckResources(Checks& checks, const std::string& programPath)
{
    // Loading as a data file maps the resources without running the program's code.
    HMODULE module = LoadLibraryExA(programPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!checks.Check(module != nullptr, "kestan.exe can be read for its resources")) return;
    CheckStrings(checks, module);
    CheckMenu(checks, module);
    CheckAccelerators(checks, module);
    CheckIcon(checks, module);
    CheckLogo(checks, module);
    CheckAboutTemplate(checks, module);
    // Comes last because the pointers from ResourceBytes point into this module.
    FreeLibrary(module);
}

}  // namespace kestan::probe
