// The window layer's services under Wine: pumped waits, background threads,
// the three message boxes, the message loop that ends with the program's
// last window, and ExitProgram from another thread (in a child process,
// since it ends the process).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sddl.h>

#include "runtime/runtime_win.h"
#include "support/temp_dir_win.h"
#include "update/self_replace_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/program_place_win.h"
#include "util/handle_win.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A window of the test program's own class that counts the private messages
// it is given.
constexpr UINT kProbeMessage = WM_APP + 7;
constexpr UINT kInspectBoxMessage = WM_APP + 8;  // wParam: a message box to look at and answer
std::atomic<int> probesSeen{0};
void InspectAndAnswer(HWND box);

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProbeMessage) {
        ++probesSeen;
        return 0;
    }
    if (message == kInspectBoxMessage) {
        InspectAndAnswer(reinterpret_cast<HWND>(wParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeProbeWindow(DWORD style = 0) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = ProbeProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"AppTestProbe";
        registered = RegisterClassW(&windowClass) != 0;
    }
    return CreateWindowExW(0, L"AppTestProbe", L"probe", style, 0, 0, 100, 100, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

void DrainQueue() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(PumpedWait, LastsAtLeastTheTimeGiven) {
    for (int milliseconds : {0, 60, 250}) {
        const auto start = Clock::now();
        PumpedWait(milliseconds);
        const long long elapsed = MillisecondsSince(start);
        // A waitable timer may fire a tick early; never a large part early.
        EXPECT_GE(elapsed, milliseconds * 9 / 10) << milliseconds << " ms";
        EXPECT_LT(elapsed, milliseconds + 1000) << milliseconds << " ms";
    }
}

TEST(PumpedWait, DispatchesMessagesThatArriveDuringTheWait) {
    HWND window = MakeProbeWindow();
    ASSERT_NE(window, nullptr);
    probesSeen = 0;
    PostMessageW(window, kProbeMessage, 0, 0);  // already queued when the wait starts
    std::thread poster([window] {
        Sleep(60);
        PostMessageW(window, kProbeMessage, 0, 0);
    });
    const auto start = Clock::now();
    PumpedWait(300);
    EXPECT_GE(MillisecondsSince(start), 270);
    EXPECT_EQ(probesSeen.load(), 2) << "both posted messages are dispatched by the wait itself";
    poster.join();
    DestroyWindow(window);
    DrainQueue();
}

TEST(PumpedWait, ZeroMillisecondsStillDispatchesWhatIsQueued) {
    HWND window = MakeProbeWindow();
    ASSERT_NE(window, nullptr);
    probesSeen = 0;
    PostMessageW(window, kProbeMessage, 0, 0);
    PostMessageW(window, kProbeMessage, 0, 0);
    const auto start = Clock::now();
    PumpedWait(0);
    EXPECT_LT(MillisecondsSince(start), 500);
    EXPECT_EQ(probesSeen.load(), 2) << "both queued messages are dispatched by the wait itself";
    DestroyWindow(window);
    DrainQueue();
}

TEST(PumpedWait, LeavesAQuitMessageInTheQueue) {
    PostQuitMessage(5);
    const auto start = Clock::now();
    PumpedWait(80);
    EXPECT_GE(MillisecondsSince(start), 70) << "a pending quit does not cut the wait short";
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 5u);
}

struct ThreadProbe {
    static std::atomic<uintptr_t> received;
    static DWORD WINAPI Entry(LPVOID parameter) {
        Sleep(20);  // still running when StartThread has closed its handle
        received = reinterpret_cast<uintptr_t>(parameter);
        return 0;
    }
};
std::atomic<uintptr_t> ThreadProbe::received{0};

TEST(StartThread, RunsTheEntryWithItsParameterWhetherOrNotTheHandleIsKept) {
    // On 64-bit builds the high half must survive: the parameter is pointer-sized.
    const uintptr_t parameter = sizeof(uintptr_t) == 8 ? static_cast<uintptr_t>(0x123456789ABCull) : 0x9ABCDEFu;
    for (bool keep : {false, true}) {
        ThreadProbe::received = 0;
        HANDLE handle = nullptr;
        ASSERT_TRUE(StartThread(ThreadProbe::Entry, parameter, &handle, keep)) << "keep " << keep;
        EXPECT_NE(handle, nullptr);
        if (keep) {
            KernelHandle owned(handle);
            EXPECT_EQ(WaitForSingleObject(owned.Get(), 5000), WAIT_OBJECT_0);
        } else {
            for (int i = 0; i < 250 && ThreadProbe::received == 0; ++i) Sleep(20);
        }
        EXPECT_EQ(ThreadProbe::received.load(), parameter) << "keep " << keep;
    }
    // No handle asked for, parameter 0: the entry overwrites a non-zero mark.
    ThreadProbe::received = 1;
    ASSERT_TRUE(StartThread(ThreadProbe::Entry));
    for (int i = 0; i < 250 && ThreadProbe::received != 0; ++i) Sleep(20);
    EXPECT_EQ(ThreadProbe::received.load(), 0u) << "the entry ran with parameter 0";
}

// Message boxes are watched and answered from a CBT hook on this thread: it
// sees each box as it is activated, notes what it shows and answers it.
struct BoxSeen {
    std::wstring title, text;
    bool hasOk = false, hasCancel = false, ownerWindowDisabled = false, hasIcon = false;
};
struct BoxWatch {
    enum Answer { kOk, kCancel, kEscape } answer = kOk;
    HWND otherWindow = nullptr;
    std::vector<BoxSeen> seen;
    HHOOK hook = nullptr;
} watch;

std::wstring TextOf(HWND window) {
    wchar_t buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

bool Shows(HWND box, int id) {
    HWND control = GetDlgItem(box, id);
    return control && IsWindowVisible(control);
}

// Runs from the box's own message loop, once the box is set up.
void InspectAndAnswer(HWND box) {
    BoxSeen seen;
    seen.title = TextOf(box);
    seen.text = TextOf(GetDlgItem(box, 0xFFFF));
    seen.hasOk = Shows(box, IDOK);
    seen.hasCancel = Shows(box, IDCANCEL);
    seen.hasIcon = Shows(box, 0x0440);  // the box's icon control
    seen.ownerWindowDisabled = !IsWindowEnabled(watch.otherWindow);
    watch.seen.push_back(seen);
    switch (watch.answer) {
    case BoxWatch::kOk: PostMessageW(box, WM_COMMAND, IDOK, 0); break;
    case BoxWatch::kCancel: PostMessageW(box, WM_COMMAND, IDCANCEL, 0); break;
    case BoxWatch::kEscape: PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0); break;
    }
}

// Sees each box as it is activated (possibly before its texts are set) and
// has it looked at later, from the queue.
LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t className[64] = {};
        GetClassNameW(box, className, 64);
        if (std::wstring(className) == L"#32770") PostMessageW(watch.otherWindow, kInspectBoxMessage, wParam, 0);
    }
    return CallNextHookEx(watch.hook, code, wParam, lParam);
}

class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        watch = BoxWatch();
        watch.otherWindow = MakeProbeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        watch.hook = SetWindowsHookExW(WH_CBT, BoxHook, nullptr, GetCurrentThreadId());
        ASSERT_NE(watch.hook, nullptr);
    }
    void TearDown() override {
        UnhookWindowsHookEx(watch.hook);
        DestroyWindow(watch.otherWindow);
        DrainQueue();
    }
};

const std::wstring kRunning = L"\u6B63\u5728\u8FD0\u884C";  // 正在运行

TEST_F(MessageBoxes, TitlesButtonsAndTextConvertedFromCodePage936) {
    struct Case {
        const char* name;
        void (*show)();
        std::wstring title;
        bool hasCancel;
    };
    const Case cases[] = {
        {"ShowError", [] { ShowError("正在运行"); }, L"\u9519\u8BEF", false},           // 错误
        {"ShowInfo", [] { ShowInfo("正在运行"); }, L"\u63D0\u793A", false},             // 提示
        {"AskOkCancel", [] { AskOkCancel("正在运行"); }, L"\u8BE2\u95EE", true},        // 询问
    };
    for (const Case& c : cases) {
        watch.seen.clear();
        c.show();
        ASSERT_EQ(watch.seen.size(), 1u) << c.name;
        const BoxSeen& box = watch.seen[0];
        EXPECT_EQ(box.title, c.title) << c.name;
        EXPECT_EQ(box.text, kRunning) << c.name;
        EXPECT_TRUE(box.hasOk) << c.name;
        EXPECT_EQ(box.hasCancel, c.hasCancel) << c.name;
        EXPECT_TRUE(box.hasIcon) << c.name;
        EXPECT_TRUE(box.ownerWindowDisabled) << c.name << ": task-modal boxes disable the thread's windows";
    }
}

TEST_F(MessageBoxes, AskOkCancelIsTrueOnlyForOk) {
    const struct {
        BoxWatch::Answer answer;
        bool expected;
    } cases[] = {{BoxWatch::kOk, true}, {BoxWatch::kCancel, false}, {BoxWatch::kEscape, false}};
    for (const auto& c : cases) {
        watch.answer = c.answer;
        EXPECT_EQ(AskOkCancel("?"), c.expected) << "answer " << c.answer;
    }
}

// The loop ends once the program's last window is gone, not with the first.
TEST(MessageLoop, EndsWhenTheLastProgramWindowIsDestroyed) {
    ASSERT_TRUE(InitWindowThread());
    HWND first = MakeProbeWindow();
    HWND second = MakeProbeWindow();
    PostMessageW(first, WM_CLOSE, 0, 0);
    std::thread closer([second] {
        Sleep(300);
        PostMessageW(second, WM_CLOSE, 0, 0);
    });
    const auto start = Clock::now();
    EXPECT_EQ(RunMessageLoop(), 0);
    EXPECT_FALSE(IsWindow(second));
    EXPECT_GE(MillisecondsSince(start), 250) << "the first window's end did not end the loop";
    closer.join();
}

// ---- the single-instance event ----------------------------------------------

// A name of this test run's own, so that no case meets another's leftovers.
Text InstanceName(const std::string& what) {
    return "DAdude instance " + what + " " + std::to_string(GetCurrentProcessId());
}

// Whatever a case leaves holding the name, given up when the case ends: open
// handles of this process, and another process (this test program, started
// suspended) that was handed a handle as an old copy of the program would hold it.
struct Holders {
    std::vector<KernelHandle> handles;
    KernelHandle other;

    bool Keep(HANDLE handle) {
        handles.emplace_back(handle);
        return handle != nullptr;
    }
    bool HandToOtherProcess(HANDLE handle) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                            &info)) {
            return false;
        }
        other.Reset(info.hProcess);
        KernelHandle thread(info.hThread);
        HANDLE copy = nullptr;  // lives in the other process
        return DuplicateHandle(GetCurrentProcess(), handle, other.Get(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE) != FALSE;
    }
    void EndOtherProcess() {
        if (!other) return;
        TerminateProcess(other.Get(), 0);
        WaitForSingleObject(other.Get(), 10000);
        other.Reset();
    }
    ~Holders() { EndOtherProcess(); }
};

HANDLE NewEvent(const Text& name, SECURITY_ATTRIBUTES* security = nullptr) {
    return CreateEventW(security, FALSE, FALSE, Widen(name).c_str());
}

TEST(InstanceEvent, RunningExactlyWhenAnotherHolderExists) {
    struct Case {
        const char* name;
        std::function<bool(Holders&, const Text& name)> arrange;  // false: the fixture itself failed
        bool running;
    };
    const Case cases[] = {
        {"nobody holds the name", [](Holders&, const Text&) { return true; }, false},
        {"an event of the name is open in this process", [](Holders& h, const Text& n) { return h.Keep(NewEvent(n)); },
         true},
        {"another process holds the event, as the old build does while it exits",
         [](Holders& h, const Text& n) { return h.HandToOtherProcess(NewEvent(n)); }, true},
        {"the other process that held it has ended",
         [](Holders& h, const Text& n) {
             if (!h.HandToOtherProcess(NewEvent(n))) return false;
             h.EndOtherProcess();
             return true;
         },
         false},
        {"its last holder has closed it",
         [](Holders&, const Text& n) {
             KernelHandle gone(NewEvent(n));
             return static_cast<bool>(gone);
         },
         false},
        // A neighbour taking the name with another kind of object, or with an
        // event that shuts this user out, must not let two copies run.
        {"a mutex has the name",
         [](Holders& h, const Text& n) { return h.Keep(CreateMutexW(nullptr, FALSE, Widen(n).c_str())); }, true},
        {"an event that denies everyone all access",
         [](Holders& h, const Text& n) {
             PSECURITY_DESCRIPTOR descriptor = nullptr;
             if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr)) {
                 return false;
             }
             SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};
             const bool made = h.Keep(NewEvent(n, &security));
             LocalFree(descriptor);
             return made;
         },
         true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text name = InstanceName("holder " + std::to_string(++number));
        Holders holders;
        ASSERT_TRUE(c.arrange(holders, name));
        EXPECT_EQ(!HoldInstanceEvent(name), c.running);
        ReleaseInstanceEvent();
    }
}

TEST(InstanceEvent, OfStartsAtTheSameTimeExactlyOnePasses) {
    constexpr int kRounds = 100;
    constexpr int kStarters = 4;
    const Text name = InstanceName("race");
    int roundsWithSeveral = 0, roundsWithNone = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        std::vector<KernelHandle> passed(kStarters);
        std::vector<std::thread> starters;
        for (int i = 0; i < kStarters; ++i) {
            starters.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kStarters) std::this_thread::yield();
                passed[i] = CreateInstanceEvent(name);
            });
        }
        for (std::thread& t : starters) t.join();
        int passes = 0;
        for (const KernelHandle& h : passed) passes += h ? 1 : 0;
        roundsWithSeveral += passes > 1;
        roundsWithNone += passes == 0;
    }  // every hold closed before the next round
    EXPECT_EQ(roundsWithSeveral, 0) << "of " << kRounds << " rounds";
    EXPECT_EQ(roundsWithNone, 0) << "of " << kRounds << " rounds";
}

// The program's own hold, as the self-replacement lets go of it and takes it
// back when the new build cannot start.
TEST(InstanceEvent, TheProgramsHoldIsLetGoAndTakenBack) {
    const Text name = InstanceName("hold");
    ASSERT_TRUE(HoldInstanceEvent(name));
    EXPECT_TRUE(HoldInstanceEvent(name)) << "holding already";
    EXPECT_FALSE(CreateInstanceEvent(name)) << "a second start finds the program running";

    ReleaseInstanceEvent();
    {
        const KernelHandle next = CreateInstanceEvent(name);
        EXPECT_TRUE(next) << "a start after the release passes";
        EXPECT_FALSE(RetakeInstanceEvent()) << "the new start holds it now";
    }
    EXPECT_TRUE(RetakeInstanceEvent());
    EXPECT_FALSE(CreateInstanceEvent(name)) << "held again";
    ReleaseInstanceEvent();
    EXPECT_TRUE(CreateInstanceEvent(name));
}

// ---- ending the program, in a child process ---------------------------------

// The child writes into the file named by this variable: its window thread's
// id at start, then one line per run of the clean-up with the running thread.
const wchar_t kChildVariable[] = L"DADUDE_APP_TEST_CHILD";
const wchar_t kChildModeVariable[] = L"DADUDE_APP_TEST_MODE";
const wchar_t kChildExeVariable[] = L"DADUDE_APP_TEST_EXE";  // the exe that the swap modes replace

std::wstring Variable(const wchar_t* name) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    return n && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

void AppendToChildFile(const std::string& line) {
    FILE* file = _wfopen(Variable(kChildVariable).c_str(), L"ab");
    if (!file) return;
    fputs((line + "\n").c_str(), file);
    fclose(file);
}

void ChildCleanUp() { AppendToChildFile("cleanup " + std::to_string(GetCurrentThreadId())); }

DWORD WINAPI ExitFromWorker(LPVOID) {
    Sleep(200);
    ExitProgram();
}

// The self-replacement on a worker, slowed down right after the running exe
// has been moved aside: the exe's name is empty until the swap goes on.
HANDLE movedAside = nullptr;

DWORD WINAPI SwapFromWorker(LPVOID) {
    const ProgramPlace place = ProgramPlace::Of(Variable(kChildExeVariable));
    const Text exe = place.exePathText();
    ReplacementSystem s = WindowsReplacementSystem(place);
    const auto rename = s.RenameFile;
    s.RenameFile = [&](const Text& from, const Text& to) {
        const bool ok = rename(from, to);
        if (ok && from == exe) {
            SetEvent(movedAside);
            Sleep(1500);
        }
        return ok;
    };
    s.StartProcess = [](const Text&) { return NewBuildStart::Running; };
    s.ReleaseInstance = nullptr;
    s.RetakeInstance = nullptr;
    s.ExitProgram = [] {};
    ReplaceSelfAndRestart(exe, "new build", s);
    return 0;
}

DWORD WINAPI SwapThatNeverEnds(LPVOID) {
    if (BeginExeSwap()) SetEvent(movedAside);
    Sleep(INFINITE);
    return 0;
}

// Runs only as the child of the tests below.
TEST(ExitProgramChild, Run) {
    const std::wstring mode = Variable(kChildModeVariable);
    if (mode.empty()) GTEST_SKIP() << "runs only as a child process";
    AppendToChildFile("window " + std::to_string(GetCurrentThreadId()));
    RegisterCleanUp(ChildCleanUp);
    ASSERT_TRUE(InitWindowThread());
    HWND window = MakeProbeWindow();
    if (mode == L"worker") {
        StartThread(ExitFromWorker);
    } else if (mode == L"window-thread") {
        PumpedWait(100);
        ExitProgram();
    } else if (mode == L"last-window") {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {  // the swap modes: the end comes while the exe is being swapped
        movedAside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        StartThread(mode == L"swap-never-ends" ? SwapThatNeverEnds : SwapFromWorker);
        WaitForSingleObject(movedAside, 20000);
        if (mode == L"exit-during-swap") {
            ExitProgram();
        } else {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    }
    RunMessageLoop();
    // Ends as the program's entry does after its loop (a second run of the
    // clean-up must do nothing).
    RunCleanUpOnce();
    FinishProcess();
}

struct ChildResult {
    DWORD exitCode = 999;
    std::vector<std::string> lines;
};

ChildResult RunChild(const wchar_t* mode, const Text& exe = Text()) {
    wchar_t directory[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, directory);
    const std::wstring file = std::wstring(directory) + L"dadude-app-child-" + mode + L".txt";
    DeleteFileW(file.c_str());
    SetEnvironmentVariableW(kChildVariable, file.c_str());
    SetEnvironmentVariableW(kChildModeVariable, mode);
    SetEnvironmentVariableW(kChildExeVariable, exe.empty() ? nullptr : Widen(exe).c_str());
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=ExitProgramChild.Run";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ChildResult result;
    const BOOL started =
        CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    SetEnvironmentVariableW(kChildModeVariable, nullptr);
    SetEnvironmentVariableW(kChildExeVariable, nullptr);
    if (!started) return result;
    KernelHandle process(info.hProcess), thread(info.hThread);
    if (WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 998);
        return result;
    }
    GetExitCodeProcess(process.Get(), &result.exitCode);
    Bytes content;
    ReadWholeFile(file, content);
    for (const Text& line : SplitText(content, "\n")) result.lines.push_back(line);
    DeleteFileW(file.c_str());
    return result;
}

TEST(ExitProgram, RunsTheCleanUpOnceOnTheWindowThreadAndEndsWithCodeZero) {
    for (const wchar_t* mode : {L"worker", L"window-thread", L"last-window"}) {
        const ChildResult child = RunChild(mode);
        const std::string name(mode, mode + wcslen(mode));
        EXPECT_EQ(child.exitCode, 0u) << name;
        ASSERT_EQ(child.lines.size(), 2u) << name << ": one start line and exactly one clean-up";
        ASSERT_EQ(child.lines[0].rfind("window ", 0), 0u) << name;
        EXPECT_EQ(child.lines[1], "cleanup " + child.lines[0].substr(7)) << name << ": on the window thread";
    }
}

// Closing the last window or calling ExitProgram while the self-replacement
// has moved the running exe aside lets the swap finish: the directory then
// holds the new build under the exe's name, never only ".bak" and ".new". A
// swap that never ends holds the end up only for the bounded wait.
TEST(ExitProgram, LetsAnExeSwapInProgressFinish) {
    for (const wchar_t* mode : {L"close-during-swap", L"exit-during-swap", L"swap-never-ends"}) {
        const std::string name(mode, mode + wcslen(mode));
        SCOPED_TRACE(name);
        TempDir dir("dadude-swap");
        const Text exe = dir.path() + "\\tool.exe";
        ASSERT_TRUE(WriteFileWithDirs(Widen(exe), "old build"));
        const Clock::time_point start = Clock::now();
        const ChildResult child = RunChild(mode, exe);
        EXPECT_EQ(child.exitCode, 0u);
        EXPECT_EQ(child.lines.size(), 2u) << "one start line and exactly one clean-up";
        if (name == "swap-never-ends") {
            EXPECT_GE(MillisecondsSince(start), static_cast<long long>(kExeSwapEndWait));
            EXPECT_LT(MillisecondsSince(start), static_cast<long long>(kExeSwapEndWait) + 20000);
            continue;
        }
        Bytes content;
        EXPECT_TRUE(ReadWholeFile(Widen(exe), content)) << "no exe under its own name";
        EXPECT_EQ(content, "new build");
        EXPECT_FALSE(FileExists(Widen(exe + ".new")));
    }
}

}  // namespace
