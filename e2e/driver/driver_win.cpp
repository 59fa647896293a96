// The end-to-end driver: acts on the program's windows as a person would,
// from outside the program's process. It runs once per scenario and takes one
// JSON object per line on stdin, answering each with one JSON object per line
// on stdout (UTF-8), so a scenario pays Wine's start-up cost once.
//
// Every request has "cmd"; every answer has "ok" (and "error" when false).
// A request's "seq", when given, is echoed. Windows are named by "hwnd"
// (a number, as returned by find_window); a control by "hwnd" of its
// top-level window plus "id" (its control ID). Times are milliseconds.
//
//   find_window   title, [class], [pid], [visible], [timeout]  -> hwnd, pid, title, class, visible, style
//   windows       [title], [pid]                               -> windows: [{hwnd, pid, title, class, visible}]
//   wait_gone     hwnd, [timeout]                              -> ok when the window no longer exists
//   wait_hidden   hwnd, [timeout]                              -> ok when it is gone or hidden
//   controls      hwnd                                         -> controls: [{hwnd, id, class, text, enabled, visible, rect,
//                 userdata}] (rect: left, top, width, height in the parent's client area; userdata:
//                 GWLP_USERDATA, where a custom control may keep its state)
//   control       hwnd, id                                     -> the same fields for one control
//   text          hwnd, [id]                                   -> text (of the window itself without id)
//   wait_text     hwnd, [id], equals|contains|startswith, [timeout] -> text; on time-out error and the last text
//   wait_enabled  hwnd, id, [enabled=true], [timeout]
//   watch_text    hwnd, id, [until], [until_hidden], [interval=10], [timeout]
//                 samples the text until it contains until, the top-level window is hidden (until_hidden)
//                 or gone, or the time is up -> texts: every distinct text in order, times: ms of each first
//                 sighting, end: "until" | "hidden" | "gone" | "timeout" (a time-out is not an error)
//   click         hwnd, id, [force], [mouse]                   posts BM_CLICK to buttons and a left button
//                 press and release at the centre of other controls; refuses a disabled or hidden control
//                 unless force; mouse: real pointer input (SendInput) at the control's centre instead
//   close         hwnd                                         as the title bar's close box (SC_CLOSE)
//   key           hwnd, vk                                     posts a key press and release to the window
//   type          hwnd, vk, [shift]                            real keyboard input (SendInput) to the top-level
//                 window hwnd, brought to the foreground first; shift holds Shift down around the key
//   progress      hwnd, id                                     -> pos, low, high of a progress bar control
//   focus         hwnd                                         -> id, hwnd of the control with the keyboard focus
//                 in hwnd's thread (id 0 and hwnd 0 when none)
//   rect          hwnd, [id]                                   -> window: [x, y, w, h] on screen, client: [w, h]
//   message_box   [title], [pid], [timeout]                    -> hwnd, title, text, pid, buttons: [texts]
//                 (a dialog of class #32770 titled "错误", "提示" or "询问" unless title is given)
//   answer        hwnd, button: ok|cancel|esc|close, [timeout] answers it and waits until it is gone
//   lv_info       hwnd, id                                     -> rows, columns, selected (1-based, 0 none),
//                 header_visible, width, height, style, column_widths, row_height (of the first row, when
//                 there is one)
//   lv_cells      hwnd, id, [max_rows]                         -> cells: [[text, ...], ...] (row-major)
//   lv_select     hwnd, id, row                                selects and focuses one row (1-based); 0 clears
//   lv_rclick     hwnd, id, [row]                              right button press and release over row's
//                 centre (row 0 or none: empty space below the last row), as the list receives them
//                 The lv_ commands that pass structures take [host_offset]: for a program that runs under
//                 an emulator (32-bit Wine under qemu-user), the distance from its addresses to where the
//                 emulator keeps them, since Wine reads and writes another process's memory at host addresses
//   menu          [pid], [timeout]                             -> hwnd of the open popup menu (#32768)
//   menu_choose   index, [pid], [timeout]                      chooses the index-th item (1-based) of the open
//                 popup menu with the keyboard: Down index times, then Enter (menus of another process
//                 cannot be read under Wine, so items are chosen by position)
//   menu_cancel   [pid], [timeout]                             closes the open popup menu with Esc
//   processes     [under]                                      -> processes: [{pid, path}] (path prefix filter)
//   watch         pid                                          keeps a handle so the exit code stays readable
//   wait_exit     pid, [timeout]                               -> exit_code (needs watch, or a live process)
//   kill          pid                                          TerminateProcess with code 1
//   kill_under    dir                                          kills every process whose image lies below dir
//   exe_icon      path, [id=1]                                 -> sizes: the widths of the images in the
//                 executable's icon group id (256 for a stored 0)
//   shell_open    path                                         opens a file as a double click in Explorer would
//                 (ShellExecuteEx, verb "open") -> [pid] of the started process, when the shell hands it back
//   start_limited path                                         starts the program at path (its folder the working
//                 folder) with this process's token less the administrators' group (deny-only), as Windows
//                 starts a program for an administrator without elevation -> pid
//   quit
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- JSON: request objects in, answers out (nlohmann-json) ---------------

// Answers keep their keys in the order they were set ("ok" first), and are
// written on one line without spaces, as the harness and scripts read them.
using Json = nlohmann::ordered_json;
using Request = Json;

// An answer under construction.
class Answer {
public:
    Answer& Set(const std::string& key, Json value) {
        fields_[key] = std::move(value);
        return *this;
    }
    Answer& Str(const std::string& key, const std::string& utf8) { return Set(key, utf8); }
    Answer& Num(const std::string& key, long long n) { return Set(key, n); }
    Answer& Bool(const std::string& key, bool b) { return Set(key, b); }
    // The answer line. A text that is not valid UTF-8 (a window's text cut
    // in the middle of a character) has the bad bytes replaced, not the
    // answer lost.
    std::string Line(bool ok) const {
        Json out = Json::object();
        out["ok"] = ok;
        for (const auto& field : fields_.items()) out[field.key()] = field.value();
        return out.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    const Json& Object() const { return fields_; }

private:
    Json fields_ = Json::object();
};

// ---- text conversions ----------------------------------------------------

std::wstring FromUtf8(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

std::string ToUtf8(const std::wstring& s) {
    if (s.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// ---- request fields ------------------------------------------------------

class Failure {
public:
    explicit Failure(std::string message) : message(std::move(message)) {}
    std::string message;
};

const Json* Find(const Request& r, const char* key) {
    auto it = r.find(key);
    return it == r.end() || it->is_null() ? nullptr : &*it;
}
bool Has(const Request& r, const char* key) { return Find(r, key) != nullptr; }
long long Int(const Request& r, const char* key, long long fallback) {
    const Json* v = Find(r, key);
    return v && v->is_number() ? v->get<long long>() : fallback;
}
long long RequireInt(const Request& r, const char* key) {
    const Json* v = Find(r, key);
    if (!v || !v->is_number()) throw Failure(std::string("missing number field ") + key);
    return v->get<long long>();
}
std::string Str(const Request& r, const char* key, const std::string& fallback = std::string()) {
    const Json* v = Find(r, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}
bool Flag(const Request& r, const char* key, bool fallback) {
    const Json* v = Find(r, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}
DWORD Timeout(const Request& r, DWORD fallback = 5000) { return static_cast<DWORD>(Int(r, "timeout", fallback)); }

// ---- windows ---------------------------------------------------------------

std::wstring WindowText(HWND window) {
    // WM_GETTEXT crosses processes for the standard controls; time-bounded so
    // a hung program cannot hang the driver. The text may change between the
    // two messages: a buffer sized to a length asked for first would cut a
    // longer text that came after it into one the program never showed. So
    // the buffer has room to spare, and a read that fills it is done again.
    size_t spare = 256;
    for (int attempt = 0; attempt < 8; ++attempt, spare *= 4) {
        DWORD_PTR length = 0;
        if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return std::wstring();
        std::wstring text(length + spare, L'\0');
        DWORD_PTR copied = 0;
        if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                                 SMTO_ABORTIFHUNG, 2000, &copied))
            return std::wstring();
        if (copied + 1 < text.size()) {
            text.resize(copied);
            return text;
        }
    }
    return std::wstring();
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

HWND WindowArg(const Request& r) {
    HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(RequireInt(r, "hwnd")));
    if (!IsWindow(window)) throw Failure("no such window");
    return window;
}

HWND ControlArg(const Request& r) {
    HWND window = WindowArg(r);
    if (!Has(r, "id")) return window;
    HWND control = GetDlgItem(window, static_cast<int>(RequireInt(r, "id")));
    if (!control) throw Failure("no control with id " + std::to_string(RequireInt(r, "id")));
    return control;
}

Json RectJson(const RECT& rect) {
    return Json::array({rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top});
}

Answer DescribeWindow(HWND window) {
    Answer a;
    a.Num("hwnd", static_cast<long long>(reinterpret_cast<intptr_t>(window)))
        .Num("pid", ProcessOf(window))
        .Str("title", ToUtf8(WindowText(window)))
        .Str("class", ToUtf8(ClassOf(window)))
        .Bool("visible", IsWindowVisible(window) != FALSE)
        .Num("style", static_cast<long long>(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE))));
    return a;
}

Answer DescribeControl(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    Answer a;
    a.Num("hwnd", static_cast<long long>(reinterpret_cast<intptr_t>(control)))
        .Num("id", GetDlgCtrlID(control))
        .Str("class", ToUtf8(ClassOf(control)))
        .Str("text", ToUtf8(WindowText(control)))
        .Bool("enabled", IsWindowEnabled(control) != FALSE)
        .Bool("visible", IsWindowVisible(control) != FALSE)
        .Set("rect", RectJson(rect))
        .Num("userdata", static_cast<long long>(GetWindowLongPtrW(control, GWLP_USERDATA)));
    return a;
}

struct TopLevelQuery {
    std::wstring title;
    std::wstring className;
    bool anyTitle = true;
    DWORD pid = 0;
    int visible = -1;  // -1 any, 0 hidden, 1 visible
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM parameter) {
    auto* q = reinterpret_cast<TopLevelQuery*>(parameter);
    if (q->pid && ProcessOf(window) != q->pid) return TRUE;
    if (q->visible >= 0 && (IsWindowVisible(window) != FALSE) != (q->visible == 1)) return TRUE;
    if (!q->className.empty() && ClassOf(window) != q->className) return TRUE;
    if (!q->anyTitle && WindowText(window) != q->title) return TRUE;
    q->found.push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows(TopLevelQuery q) {
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&q));
    return q.found;
}

template <typename F>
bool WaitFor(DWORD timeout, F condition) {
    const ULONGLONG end = GetTickCount64() + timeout;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(50);
    }
}

TopLevelQuery QueryFrom(const Request& r) {
    TopLevelQuery q;
    if (Has(r, "title")) {
        q.anyTitle = false;
        q.title = FromUtf8(Str(r, "title"));
    }
    q.className = FromUtf8(Str(r, "class"));
    q.pid = static_cast<DWORD>(Int(r, "pid", 0));
    if (Has(r, "visible")) q.visible = Flag(r, "visible", true) ? 1 : 0;
    return q;
}

std::string FindWindowCmd(const Request& r, Answer& a) {
    TopLevelQuery q = QueryFrom(r);
    HWND window = nullptr;
    WaitFor(Timeout(r), [&] {
        auto all = TopLevelWindows(q);
        if (!all.empty()) window = all.front();
        return window != nullptr;
    });
    if (!window) return "no such window";
    a = DescribeWindow(window);
    return "";
}

std::string WindowsCmd(const Request& r, Answer& a) {
    Json items = Json::array();
    for (HWND w : TopLevelWindows(QueryFrom(r))) items.push_back(DescribeWindow(w).Object());
    a.Set("windows", std::move(items));
    return "";
}

BOOL CALLBACK CollectChild(HWND child, LPARAM parameter) {
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(child);
    return TRUE;
}

std::vector<HWND> Children(HWND window) {
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

std::string ControlsCmd(const Request& r, Answer& a) {
    Json items = Json::array();
    for (HWND child : Children(WindowArg(r))) items.push_back(DescribeControl(child).Object());
    a.Set("controls", std::move(items));
    return "";
}

std::string WaitTextCmd(const Request& r, Answer& a) {
    HWND control = ControlArg(r);
    const bool equals = Has(r, "equals"), contains = Has(r, "contains"), starts = Has(r, "startswith");
    const std::wstring expected = FromUtf8(Str(r, equals ? "equals" : contains ? "contains" : "startswith"));
    std::wstring text;
    const bool ok = WaitFor(Timeout(r), [&] {
        if (!IsWindow(control)) return false;
        text = WindowText(control);
        if (equals) return text == expected;
        if (contains) return text.find(expected) != std::wstring::npos;
        if (starts) return text.compare(0, expected.size(), expected) == 0;
        return true;
    });
    a.Str("text", ToUtf8(text));
    return ok ? "" : (IsWindow(control) ? "timed out; text is \"" + ToUtf8(text) + "\"" : "control is gone");
}

std::string WaitEnabledCmd(const Request& r, Answer& a) {
    HWND control = ControlArg(r);
    const bool wanted = Flag(r, "enabled", true);
    const bool ok =
        WaitFor(Timeout(r), [&] { return IsWindow(control) && (IsWindowEnabled(control) != FALSE) == wanted; });
    a.Bool("enabled", IsWindowEnabled(control) != FALSE);
    return ok ? "" : "timed out";
}

std::string WatchTextCmd(const Request& r, Answer& a) {
    HWND control = ControlArg(r);
    HWND top = GetAncestor(control, GA_ROOT);
    const std::wstring until = FromUtf8(Str(r, "until"));
    const bool untilHidden = Flag(r, "until_hidden", false);
    const DWORD interval = static_cast<DWORD>(Int(r, "interval", 10));
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG end = start + Timeout(r);
    Json texts = Json::array(), times = Json::array();
    std::wstring last;
    std::string reason = "timeout";
    while (GetTickCount64() < end) {
        if (!IsWindow(control)) {
            reason = "gone";
            break;
        }
        const std::wstring text = WindowText(control);
        if (texts.empty() || text != last) {
            texts.push_back(ToUtf8(text));
            times.push_back(GetTickCount64() - start);
            last = text;
        }
        if (!until.empty() && text.find(until) != std::wstring::npos) {
            reason = "until";
            break;
        }
        if (untilHidden && !IsWindowVisible(top)) {
            reason = "hidden";
            break;
        }
        Sleep(interval);
    }
    a.Set("texts", std::move(texts)).Set("times", std::move(times)).Str("end", reason);
    return "";
}

LPARAM ClientPoint(int x, int y) { return MAKELPARAM(x, y); }

void MouseInputAt(HWND control, bool right) {
    RECT rect;
    GetWindowRect(control, &rect);
    SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
}

std::string ClickCmd(const Request& r, Answer& a) {
    HWND control = ControlArg(r);
    if (!Flag(r, "force", false)) {
        if (!IsWindowEnabled(control)) return "control is disabled";
        if (!IsWindowVisible(control)) return "control is hidden";
    }
    if (Flag(r, "mouse", false)) {
        MouseInputAt(control, false);
    } else if (ClassOf(control) == L"Button") {
        // Posted, not sent: the handler may open a message box and wait.
        PostMessageW(control, BM_CLICK, 0, 0);
    } else {
        RECT client;
        GetClientRect(control, &client);
        const LPARAM at = ClientPoint(client.right / 2, client.bottom / 2);
        PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(control, WM_LBUTTONUP, 0, at);
    }
    a.Str("class", ToUtf8(ClassOf(control)));
    return "";
}

void PostKey(HWND window, UINT vk) {
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(window, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageW(window, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

std::string RectCmd(const Request& r, Answer& a) {
    HWND window = ControlArg(r);
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    a.Set("window", RectJson(outer)).Set("client", Json::array({client.right, client.bottom}));
    return "";
}

// ---- message boxes ---------------------------------------------------------

bool IsMessageBoxTitle(const std::wstring& title, const Request& r) {
    if (Has(r, "title")) return title == FromUtf8(Str(r, "title"));
    return title == L"\u9519\u8BEF" || title == L"\u63D0\u793A" || title == L"\u8BE2\u95EE";  // 错误 提示 询问
}

std::string MessageBoxCmd(const Request& r, Answer& a) {
    TopLevelQuery q;
    q.className = L"#32770";
    q.pid = static_cast<DWORD>(Int(r, "pid", 0));
    q.visible = 1;
    HWND box = nullptr;
    WaitFor(Timeout(r), [&] {
        for (HWND w : TopLevelWindows(q)) {
            if (IsMessageBoxTitle(WindowText(w), r)) {
                box = w;
                return true;
            }
        }
        return false;
    });
    if (!box) return "no message box";
    std::wstring text;
    Json buttons = Json::array();
    for (HWND child : Children(box)) {
        const std::wstring cls = ClassOf(child);
        if (cls == L"Static" || cls == L"STATIC") {
            std::wstring t = WindowText(child);
            if (!t.empty()) text += (text.empty() ? L"" : L"\n") + t;
        } else if (cls == L"Button" && IsWindowVisible(child)) {
            buttons.push_back(ToUtf8(WindowText(child)));
        }
    }
    a = DescribeWindow(box);
    a.Str("text", ToUtf8(text)).Set("buttons", std::move(buttons));
    return "";
}

std::string AnswerCmd(const Request& r, Answer&) {
    HWND box = WindowArg(r);
    const std::string button = Str(r, "button", "ok");
    if (button == "ok" || button == "cancel") {
        HWND target = GetDlgItem(box, button == "ok" ? IDOK : IDCANCEL);
        if (!target) return "the box has no " + button + " button";
        PostMessageW(target, BM_CLICK, 0, 0);
    } else if (button == "esc") {
        PostKey(box, VK_ESCAPE);
    } else if (button == "close") {
        PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        return "unknown button " + button;
    }
    if (!WaitFor(Timeout(r), [&] { return !IsWindow(box) || !IsWindowVisible(box); })) return "the box stayed open";
    return "";
}

// ---- list views in another process -----------------------------------------

// A buffer inside the list's process: LVM_* messages that carry pointers are
// carried out there, so their structures and text buffers must live there too.
class RemoteBuffer {
public:
    RemoteBuffer(HWND window, size_t size, uint64_t hostOffset = 0) : size_(size), hostOffset_(hostOffset) {
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                   PROCESS_QUERY_LIMITED_INFORMATION,
                               FALSE, ProcessOf(window));
        if (!process_) throw Failure("cannot open the list's process");
        address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!address_) {
            CloseHandle(process_);
            throw Failure("cannot allocate in the list's process");
        }
        BOOL wow64 = FALSE;
        thirtyTwoBit_ = sizeof(void*) == 4 || (IsWow64Process(process_, &wow64) && wow64);
    }
    ~RemoteBuffer() {
        VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        CloseHandle(process_);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;

    // An address as the list's process sees it (for messages).
    char* At(size_t offset) const { return static_cast<char*>(address_) + offset; }
    void Write(size_t offset, const void* data, size_t size) {
        if (!WriteProcessMemory(process_, Host(offset), data, size, nullptr))
            throw Failure("cannot write in the list's process");
    }
    void Read(size_t offset, void* data, size_t size) const {
        if (!ReadProcessMemory(process_, Host(offset), data, size, nullptr))
            throw Failure("cannot read in the list's process");
    }

    // A 32-bit program (the win32 build, run beside this 64-bit driver) reads
    // its structures with 4-byte pointers.
    bool ThirtyTwoBit() const { return thirtyTwoBit_; }

private:
    // Where Wine's server reads and writes it.
    char* Host(size_t offset) const { return At(offset) + hostOffset_; }

    HANDLE process_ = nullptr;
    void* address_ = nullptr;
    size_t size_;
    uint64_t hostOffset_;
    bool thirtyTwoBit_ = false;
};

// LVITEMW as a 32-bit process lays it out: every field four bytes.
struct LvItem32 {
    uint32_t mask;
    int32_t iItem, iSubItem;
    uint32_t state, stateMask, pszText;
    int32_t cchTextMax, iImage;
    uint32_t lParam;
    int32_t iIndent, iGroupId;
    uint32_t cColumns, puColumns, piColFmt;
    int32_t iGroup;
};
static_assert(sizeof(LvItem32) == 60, "LVITEMW of a 32-bit process");

constexpr size_t kRemoteItemSize = sizeof(LVITEMW) > sizeof(LvItem32) ? sizeof(LVITEMW) : sizeof(LvItem32);

// Writes an item (sub-item, state, text buffer) at the start of remote, in
// the layout of the list's process.
void WriteItem(RemoteBuffer& remote, int subItem, UINT stateMask, UINT state, char* text, int textChars) {
    if (remote.ThirtyTwoBit()) {
        LvItem32 item = {};
        item.iSubItem = subItem;
        item.stateMask = stateMask;
        item.state = state;
        item.pszText = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text));
        item.cchTextMax = textChars;
        remote.Write(0, &item, sizeof item);
    } else {
        LVITEMW item = {};
        item.iSubItem = subItem;
        item.stateMask = stateMask;
        item.state = state;
        item.pszText = reinterpret_cast<LPWSTR>(text);
        item.cchTextMax = textChars;
        remote.Write(0, &item, sizeof item);
    }
}

uint64_t HostOffset(const Request& r) { return static_cast<uint64_t>(Int(r, "host_offset", 0)); }

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}

HWND ListArg(const Request& r) {
    HWND list = ControlArg(r);
    if (ClassOf(list) != WC_LISTVIEWW) throw Failure("control is not a list view");
    return list;
}

int ColumnCount(HWND list) {
    HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0));
    return header ? static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

std::string LvInfoCmd(const Request& r, Answer& a) {
    HWND list = ListArg(r);
    HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0));
    const LONG style = GetWindowLongW(list, GWL_STYLE);
    RECT rect;
    GetWindowRect(list, &rect);
    const LRESULT selected = Send(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    a.Num("rows", Send(list, LVM_GETITEMCOUNT, 0, 0))
        .Num("columns", ColumnCount(list))
        .Num("selected", selected >= 0 ? selected + 1 : 0)
        .Bool("header_visible", header && IsWindowVisible(header) && !(style & LVS_NOCOLUMNHEADER))
        .Num("width", rect.right - rect.left)
        .Num("height", rect.bottom - rect.top)
        .Num("style", style);
    Json widths = Json::array();
    for (int i = 0; i < ColumnCount(list); ++i) widths.push_back(Send(list, LVM_GETCOLUMNWIDTH, i, 0));
    a.Set("column_widths", std::move(widths));
    if (Send(list, LVM_GETITEMCOUNT, 0, 0) > 0) {
        RemoteBuffer remote(list, sizeof(RECT), HostOffset(r));
        RECT item = {};
        item.left = LVIR_BOUNDS;
        remote.Write(0, &item, sizeof item);
        Send(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(remote.At(0)));
        remote.Read(0, &item, sizeof item);
        a.Num("row_height", item.bottom - item.top);
    }
    return "";
}

std::string LvCellsCmd(const Request& r, Answer& a) {
    HWND list = ListArg(r);
    const int rows = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
    const int limit = static_cast<int>(Int(r, "max_rows", rows));
    const int columns = ColumnCount(list);
    constexpr int kChars = 1024;
    RemoteBuffer remote(list, kRemoteItemSize + kChars * sizeof(wchar_t), HostOffset(r));
    Json rowItems = Json::array();
    for (int row = 0; row < rows && row < limit; ++row) {
        Json cells = Json::array();
        for (int column = 0; column < columns; ++column) {
            WriteItem(remote, column, 0, 0, remote.At(kRemoteItemSize), kChars);
            const LRESULT n = Send(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.At(0)));
            std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
            if (n > 0) remote.Read(kRemoteItemSize, &text[0], static_cast<size_t>(n) * sizeof(wchar_t));
            cells.push_back(ToUtf8(text));
        }
        rowItems.push_back(std::move(cells));
    }
    a.Num("rows", rows).Num("columns", columns).Set("cells", std::move(rowItems));
    return "";
}

std::string LvSelectCmd(const Request& r, Answer&) {
    HWND list = ListArg(r);
    const int row = static_cast<int>(RequireInt(r, "row"));
    RemoteBuffer remote(list, kRemoteItemSize, HostOffset(r));
    constexpr UINT kMask = LVIS_SELECTED | LVIS_FOCUSED;
    WriteItem(remote, 0, kMask, 0, nullptr, 0);
    Send(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(remote.At(0)));
    if (row <= 0) return "";
    if (row > Send(list, LVM_GETITEMCOUNT, 0, 0)) return "no row " + std::to_string(row);
    WriteItem(remote, 0, kMask, kMask, nullptr, 0);
    Send(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row - 1), reinterpret_cast<LPARAM>(remote.At(0)));
    Send(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row - 1), FALSE);
    return "";
}

std::string LvRightClickCmd(const Request& r, Answer& a) {
    HWND list = ListArg(r);
    const int row = static_cast<int>(Int(r, "row", 0));
    const int rows = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
    RECT client;
    GetClientRect(list, &client);
    POINT at = {client.right / 2, client.bottom - 4};  // empty space at the bottom
    auto itemRect = [&](int index) {
        RemoteBuffer remote(list, sizeof(RECT), HostOffset(r));
        RECT rect = {};
        rect.left = LVIR_BOUNDS;
        remote.Write(0, &rect, sizeof rect);
        Send(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(remote.At(0)));
        remote.Read(0, &rect, sizeof rect);
        return rect;
    };
    if (row > 0) {
        if (row > rows) return "no row " + std::to_string(row);
        Send(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row - 1), FALSE);
        RECT rect = itemRect(row - 1);
        at = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        if (at.x > client.right / 2) at.x = client.right / 2;
    } else if (rows > 0) {
        RECT last = itemRect(rows - 1);
        if (last.bottom + 4 >= client.bottom) return "no empty space below the last row";
    }
    if (Flag(r, "mouse", false)) {
        POINT screen = at;
        ClientToScreen(list, &screen);
        SetCursorPos(screen.x, screen.y);
        INPUT inputs[2] = {};
        inputs[0].type = inputs[1].type = INPUT_MOUSE;
        inputs[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
        inputs[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
        SendInput(2, inputs, sizeof(INPUT));
    } else {
        POINT screen = at;
        ClientToScreen(list, &screen);
        SetCursorPos(screen.x, screen.y);  // where a menu opened "at the pointer" appears
        PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
        PostMessageW(list, WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    }
    a.Set("point", Json::array({at.x, at.y}));
    return "";
}

// ---- popup menus -------------------------------------------------------------

HWND WaitMenu(const Request& r) {
    TopLevelQuery q;
    q.className = L"#32768";
    q.pid = static_cast<DWORD>(Int(r, "pid", 0));
    q.visible = 1;
    HWND menu = nullptr;
    WaitFor(Timeout(r), [&] {
        auto all = TopLevelWindows(q);
        if (!all.empty()) menu = all.front();
        return menu != nullptr;
    });
    if (!menu) throw Failure("no popup menu is open");
    return menu;
}

std::string MenuCmd(const Request& r, Answer& a) {
    a = DescribeWindow(WaitMenu(r));
    return "";
}

std::string MenuChooseCmd(const Request& r, Answer&) {
    HWND menu = WaitMenu(r);
    const int index = static_cast<int>(RequireInt(r, "index"));
    if (index < 1) return "index is 1-based";
    for (int i = 0; i < index; ++i) PostKey(menu, VK_DOWN);
    PostKey(menu, VK_RETURN);
    if (!WaitFor(Timeout(r), [&] { return !IsWindow(menu) || !IsWindowVisible(menu); })) return "the menu stayed open";
    return "";
}

std::string MenuCancelCmd(const Request& r, Answer&) {
    HWND menu = WaitMenu(r);
    PostKey(menu, VK_ESCAPE);
    if (!WaitFor(Timeout(r), [&] { return !IsWindow(menu) || !IsWindowVisible(menu); })) return "the menu stayed open";
    return "";
}

// ---- processes -----------------------------------------------------------------

std::map<DWORD, HANDLE> watched;

std::wstring ImagePath(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::wstring();
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) size = 0;
    CloseHandle(process);
    return std::wstring(path, size);
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::pair<DWORD, std::wstring>> Processes(const std::wstring& under) {
    std::vector<std::pair<DWORD, std::wstring>> result;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return result;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) continue;
        std::wstring path = ImagePath(entry.th32ProcessID);
        if (under.empty() || StartsWithNoCase(path, under)) result.emplace_back(entry.th32ProcessID, path);
    }
    CloseHandle(snapshot);
    return result;
}

std::string ProcessesCmd(const Request& r, Answer& a) {
    Json items = Json::array();
    for (const auto& p : Processes(FromUtf8(Str(r, "under")))) {
        Answer item;
        item.Num("pid", p.first).Str("path", ToUtf8(p.second));
        items.push_back(item.Object());
    }
    a.Set("processes", std::move(items));
    return "";
}

std::string WatchCmd(const Request& r, Answer&) {
    const DWORD pid = static_cast<DWORD>(RequireInt(r, "pid"));
    if (watched.count(pid)) return "";
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return "cannot open process " + std::to_string(pid);
    watched[pid] = process;
    return "";
}

std::string WaitExitCmd(const Request& r, Answer& a) {
    const DWORD pid = static_cast<DWORD>(RequireInt(r, "pid"));
    if (!watched.count(pid)) {
        std::string error = WatchCmd(r, a);
        if (!error.empty()) return error + " (not watched, already gone?)";
    }
    HANDLE process = watched[pid];
    if (WaitForSingleObject(process, Timeout(r)) != WAIT_OBJECT_0) return "still running";
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    a.Num("exit_code", code);
    return "";
}

std::string KillCmd(const Request& r, Answer&) {
    const DWORD pid = static_cast<DWORD>(RequireInt(r, "pid"));
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process) return "cannot open process " + std::to_string(pid);
    TerminateProcess(process, 1);
    CloseHandle(process);
    return "";
}

std::string KillUnderCmd(const Request& r, Answer& a) {
    const std::wstring dir = FromUtf8(Str(r, "dir"));
    if (dir.size() < 4) return "refusing to kill below a short directory";
    Json killed = Json::array();
    for (const auto& p : Processes(dir)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.first);
        if (!process) continue;
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 2000);
        CloseHandle(process);
        killed.push_back(p.first);
    }
    a.Set("killed", std::move(killed));
    return "";
}

// ---- icons and the shell ---------------------------------------------------

std::string ExeIconCmd(const Request& r, Answer& a) {
    HMODULE file = LoadLibraryExW(FromUtf8(Str(r, "path")).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!file) return "cannot open " + Str(r, "path") + " for its resources";
    std::string error;
    Json sizes = Json::array();
    const WORD id = static_cast<WORD>(Int(r, "id", 1));
    HRSRC found = FindResourceW(file, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    const BYTE* group = found ? static_cast<const BYTE*>(LockResource(LoadResource(file, found))) : nullptr;
    const DWORD length = found ? SizeofResource(file, found) : 0;
    if (!group || length < 6) {
        error = "no icon group " + std::to_string(id);
    } else {
        // The group: reserved, type and count words, then 14-byte entries
        // that start with width and height bytes (0 stands for 256).
        const size_t count = group[4] | (group[5] << 8);
        for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= length; ++i) {
            const BYTE width = group[6 + 14 * i];
            sizes.push_back(width ? width : 256);
        }
    }
    FreeLibrary(file);
    a.Set("sizes", std::move(sizes));
    return error;
}

std::string StartLimitedCmd(const Request& r, Answer& a) {
    const std::wstring path = FromUtf8(Str(r, "path"));
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) return "cannot open the driver's token";
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    HANDLE limited = nullptr;
    SID_AND_ATTRIBUTES disabled = {admins, 0};
    const bool made = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) &&
                      CreateRestrictedToken(token, 0, 1, &disabled, 0, nullptr, 0, nullptr, &limited);
    CloseHandle(token);
    if (!made) return "cannot make a token without the administrators";
    std::wstring commandLine = path;
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    const bool started = CreateProcessAsUserW(limited, path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                              nullptr, folder.c_str(), &startup, &info);
    CloseHandle(limited);
    if (!started) return "cannot start " + Str(r, "path") + " (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    a.Num("pid", info.dwProcessId);
    return "";
}

std::string ShellOpenCmd(const Request& r, Answer& a) {
    const std::wstring path = FromUtf8(Str(r, "path"));
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return "ShellExecuteEx failed with error " + std::to_string(GetLastError());
    // A link's target may be started through another program, which hands back no process.
    if (info.hProcess) {
        a.Num("pid", GetProcessId(info.hProcess));
        CloseHandle(info.hProcess);
    }
    return "";
}

std::string TypeCmd(const Request& r, Answer&) {
    HWND window = WindowArg(r);
    SetForegroundWindow(window);
    Sleep(100);
    const WORD vk = static_cast<WORD>(RequireInt(r, "vk"));
    const bool shift = Flag(r, "shift", false);
    std::vector<INPUT> inputs;
    auto key = [&](WORD code, bool up) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (shift) key(VK_SHIFT, false);
    key(vk, false);
    key(vk, true);
    if (shift) key(VK_SHIFT, true);
    if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size()) {
        return "SendInput refused the keys";
    }
    return "";
}

std::string FocusCmd(const Request& r, Answer& a) {
    HWND window = WindowArg(r);
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return "GetGUIThreadInfo failed";
    a.Num("hwnd", static_cast<long long>(reinterpret_cast<intptr_t>(info.hwndFocus)));
    a.Num("id", info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0);
    return "";
}

// ---- the loop -------------------------------------------------------------------

using Command = std::string (*)(const Request&, Answer&);

std::string Handle(const Request& r, Answer& a, bool& quit) {
    static const std::map<std::string, Command> commands = {
        {"find_window", FindWindowCmd},
        {"windows", WindowsCmd},
        {"wait_gone",
         [](const Request& q, Answer&) -> std::string {
             HWND w = reinterpret_cast<HWND>(static_cast<intptr_t>(RequireInt(q, "hwnd")));
             return WaitFor(Timeout(q), [&] { return !IsWindow(w); }) ? "" : "the window still exists";
         }},
        {"wait_hidden",
         [](const Request& q, Answer&) -> std::string {
             HWND w = reinterpret_cast<HWND>(static_cast<intptr_t>(RequireInt(q, "hwnd")));
             return WaitFor(Timeout(q), [&] { return !IsWindow(w) || !IsWindowVisible(w); }) ? ""
                                                                                           : "the window is still visible";
         }},
        {"controls", ControlsCmd},
        {"control",
         [](const Request& q, Answer& an) -> std::string {
             an = DescribeControl(ControlArg(q));
             return "";
         }},
        {"text",
         [](const Request& q, Answer& an) -> std::string {
             an.Str("text", ToUtf8(WindowText(ControlArg(q))));
             return "";
         }},
        {"wait_text", WaitTextCmd},
        {"wait_enabled", WaitEnabledCmd},
        {"watch_text", WatchTextCmd},
        {"click", ClickCmd},
        {"close",
         [](const Request& q, Answer&) -> std::string {
             PostMessageW(WindowArg(q), WM_SYSCOMMAND, SC_CLOSE, 0);
             return "";
         }},
        {"key",
         [](const Request& q, Answer&) -> std::string {
             PostKey(ControlArg(q), static_cast<UINT>(RequireInt(q, "vk")));
             return "";
         }},
        {"type", TypeCmd},
        {"focus", FocusCmd},
        {"progress",
         [](const Request& q, Answer& an) -> std::string {
             HWND bar = ControlArg(q);
             an.Num("pos", Send(bar, PBM_GETPOS, 0, 0))
                 .Num("low", Send(bar, PBM_GETRANGE, TRUE, 0))
                 .Num("high", Send(bar, PBM_GETRANGE, FALSE, 0));
             return "";
         }},
        {"rect", RectCmd},
        {"message_box", MessageBoxCmd},
        {"answer", AnswerCmd},
        {"lv_info", LvInfoCmd},
        {"lv_cells", LvCellsCmd},
        {"lv_select", LvSelectCmd},
        {"lv_rclick", LvRightClickCmd},
        {"menu", MenuCmd},
        {"menu_choose", MenuChooseCmd},
        {"menu_cancel", MenuCancelCmd},
        {"processes", ProcessesCmd},
        {"watch", WatchCmd},
        {"wait_exit", WaitExitCmd},
        {"kill", KillCmd},
        {"kill_under", KillUnderCmd},
        {"exe_icon", ExeIconCmd},
        {"shell_open", ShellOpenCmd},
        {"start_limited", StartLimitedCmd},
    };
    const std::string name = Str(r, "cmd");
    if (name == "quit") {
        quit = true;
        return "";
    }
    auto it = commands.find(name);
    if (it == commands.end()) return "unknown cmd \"" + name + "\"";
    return it->second(r, a);
}

bool ReadLine(HANDLE input, std::string& line) {
    line.clear();
    char c;
    DWORD got = 0;
    while (ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return !line.empty();
}

void WriteLine(HANDLE output, const std::string& text) {
    const std::string line = text + "\n";
    DWORD written = 0;
    WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(output);
}

}  // namespace

int main() {
    // Aware of each monitor's DPI, so that the rectangles read are the
    // physical ones the program sets, not ones scaled back to 96 DPI for an
    // unaware reader.
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    if (auto set = reinterpret_cast<SetContextFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")))) {
        set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    }
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteLine(output, "{\"ok\":true,\"ready\":true}");
    std::string line;
    bool quit = false;
    while (!quit && ReadLine(input, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Not an exception: a bad line gets an answer like any other.
        const Request request = Json::parse(line, nullptr, false);
        Answer answer;
        std::string error;
        if (request.is_discarded() || !request.is_object()) {
            error = "bad request line";
        } else {
            try {
                error = Handle(request, answer, quit);
            } catch (const Failure& failure) {
                error = failure.message;
            } catch (const std::exception& e) {
                error = std::string("bad request: ") + e.what();
            }
        }
        if (request.is_object() && Has(request, "seq")) answer.Num("seq", Int(request, "seq", 0));
        if (!error.empty()) answer.Str("error", error);
        WriteLine(output, answer.Line(error.empty()));
    }
    for (auto& w : watched) CloseHandle(w.second);
    return 0;
}
