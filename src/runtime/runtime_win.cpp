#include "runtime/runtime_win.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "util/encoding_win.h"
#include "util/handle_win.h"

namespace {

// Private messages of the hidden window.
constexpr UINT kEndProgramMessage = WM_APP + 0x100;  // sent by ExitProgram from other threads
constexpr UINT kCountWindowsMessage = WM_APP + 0x101;  // posted when a top-level window goes

HWND endWindow = nullptr;
DWORD windowThreadId = 0;
HHOOK destroyHook = nullptr;
void (*registeredCleanUp)() = nullptr;
std::atomic<bool> cleanUpRan{false};

// The exe swaps in progress, and whether the end of the program has begun.
std::mutex swapMutex;
std::condition_variable swapDone;
int swapsInProgress = 0;
bool ending = false;

// A program window is a top-level window of the window thread whose class the
// executable registered itself: message boxes, menus and the system's helper
// windows (IME) belong to system classes and keep nothing alive.
BOOL CALLBACK CountProgramWindow(HWND window, LPARAM counter) {
    static const HINSTANCE module = GetModuleHandleW(nullptr);
    if (window != endWindow && IsWindow(window) &&
        reinterpret_cast<HINSTANCE>(GetClassLongPtrW(window, GCLP_HMODULE)) == module) {
        ++*reinterpret_cast<int*>(counter);
    }
    return TRUE;
}

int CountProgramWindows() {
    int count = 0;
    EnumThreadWindows(windowThreadId, CountProgramWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

LRESULT CALLBACK EndWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kEndProgramMessage:
        FinishProcess();
    case kCountWindowsMessage:
        if (CountProgramWindows() == 0) PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Sees every window of the window thread just before it is destroyed; the
// count is taken later, from the queue, when the window is really gone.
LRESULT CALLBACK DestroyHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_DESTROYWND) {
        HWND window = reinterpret_cast<HWND>(wParam);
        if (window != endWindow && GetAncestor(window, GA_PARENT) == GetDesktopWindow()) {
            PostMessageW(endWindow, kCountWindowsMessage, 0, 0);
        }
    }
    return CallNextHookEx(destroyHook, code, wParam, lParam);
}

// The process's hold on the instance event: taken on the window thread at
// the first activation, let go and maybe taken back by the update thread.
std::mutex instanceMutex;
KernelHandle instanceEvent;
Text instanceName;

int ShowMessageBox(const Text& message, const char* title, UINT flags) {
    return MessageBoxW(nullptr, Widen(message).c_str(), Widen(title).c_str(), flags | MB_TASKMODAL);
}

}  // namespace

void ShowError(const Text& message) { ShowMessageBox(message, "错误", MB_OK | MB_ICONERROR); }

void ShowInfo(const Text& message) { ShowMessageBox(message, "提示", MB_OK | MB_ICONINFORMATION); }

bool AskOkCancel(const Text& message) {
    return ShowMessageBox(message, "询问", MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

KernelHandle CreateInstanceEvent(const Text& eventName) {
    // One call creates the event or opens the one that exists and says which,
    // so no other start can come between a test and a creation. The default
    // security of this user's token is kept: nothing ever waits on the event,
    // so a program that may open it can do no more than see it.
    const std::wstring name = Widen(eventName);
    KernelHandle event(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
    const DWORD error = GetLastError();
    if (!event || error == ERROR_ALREADY_EXISTS) return KernelHandle();
    return event;
}

bool HoldInstanceEvent(const Text& eventName) {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instanceEvent) return true;
    instanceEvent = CreateInstanceEvent(eventName);
    if (instanceEvent) instanceName = eventName;
    return static_cast<bool>(instanceEvent);
}

bool InstanceEventTaken(const Text& eventName) {
    KernelHandle event(OpenEventW(SYNCHRONIZE, FALSE, Widen(eventName).c_str()));
    if (event) return true;
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE;  // not ours to open, or not an event
}

void ReleaseInstanceEvent() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    instanceEvent.Reset();
}

bool RetakeInstanceEvent() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instanceEvent) return true;
    if (instanceName.empty()) return false;
    instanceEvent = CreateInstanceEvent(instanceName);
    return static_cast<bool>(instanceEvent);
}

bool InitWindowThread() {
    if (endWindow) return true;
    windowThreadId = GetCurrentThreadId();
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = EndWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"DAdudeEndOfProgram";
    RegisterClassW(&windowClass);
    endWindow = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
    if (!endWindow) return false;
    destroyHook = SetWindowsHookExW(WH_CBT, DestroyHookProc, nullptr, windowThreadId);
    return true;
}

void RegisterCleanUp(void (*cleanUp)()) { registeredCleanUp = cleanUp; }

void RunCleanUpOnce() {
    if (cleanUpRan.exchange(true)) return;
    if (registeredCleanUp) registeredCleanUp();
}

int RunMessageLoop() {
    if (CountProgramWindows() == 0) return 0;
    MSG msg = {};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A window that marks itself a control parent gets a dialog's
        // keyboard: Tab and Shift+Tab through its controls, Enter on a button.
        HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (top && (GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && IsDialogMessageW(top, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void ExitProgram() {
    if (endWindow && GetCurrentThreadId() != windowThreadId) {
        // The window thread runs the clean-up and ends the process; this
        // thread does not come back from the call unless the window is gone.
        SendMessageW(endWindow, kEndProgramMessage, 0, 0);
    }
    FinishProcess();
}

bool BeginExeSwap() {
    std::lock_guard<std::mutex> lock(swapMutex);
    if (ending) return false;
    ++swapsInProgress;
    return true;
}

void EndExeSwap() {
    {
        std::lock_guard<std::mutex> lock(swapMutex);
        --swapsInProgress;
    }
    swapDone.notify_all();
}

void FinishProcess() {
    {
        // The swapping thread touches only files meanwhile, never a window,
        // so waiting here (on the window thread, as a rule) cannot block it.
        std::unique_lock<std::mutex> lock(swapMutex);
        ending = true;
        swapDone.wait_for(lock, std::chrono::milliseconds(kExeSwapEndWait), [] { return swapsInProgress == 0; });
    }
    RunCleanUpOnce();
    ExitProcess(0);
}

bool StartThread(ThreadEntry entry, uintptr_t parameter, HANDLE* handle, bool keepHandle) {
    HANDLE thread = CreateThread(nullptr, 8192, entry, reinterpret_cast<LPVOID>(parameter), 0, nullptr);
    if (handle) *handle = thread;
    if (!thread) return false;
    if (!keepHandle) KernelHandle closer(thread);
    return true;
}

void PumpedWait(int64_t milliseconds) {
    KernelHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    if (!timer) return;
    LARGE_INTEGER due;
    due.QuadPart = static_cast<int64_t>(static_cast<double>(milliseconds) * -10000.0);
    if (!SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE)) return;
    const HANDLE handles[1] = {timer.Get()};
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, 0xFF);
        if (result != WAIT_OBJECT_0 + 1) break;  // the timer fired (or the wait itself failed)
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != WM_QUIT) {
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
            if (msg.message == WM_QUIT) {  // arrived between the two looks: leave it queued
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}
