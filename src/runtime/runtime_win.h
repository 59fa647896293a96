// The program's run-time services, below the windows and the features that
// use them: message boxes, ending the program from any thread, background
// threads and pumped waits, the single-instance event and the exe swap's
// guard.
//
// How the ending works: the window thread calls InitWindowThread once, which
// makes a hidden message-only window owned by that thread and a hook that
// notices when one of the program's top-level windows is destroyed. The
// message loop (RunMessageLoop) ends when none of them is left. ExitProgram
// on any other thread sends a message to the hidden window, so the clean-up
// registered with RegisterCleanUp always runs on the window thread, exactly
// once, before the process ends with exit code 0.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "util/handle_win.h"
#include "util/text.h"

// Task-modal message boxes without owner: titles "错误", "提示", "询问".
void ShowError(const Text& message);
void ShowInfo(const Text& message);
bool AskOkCancel(const Text& message);  // true only for OK

// Ends the program with exit code 0 from any thread; the clean-up runs once,
// on the window thread. Does not return.
[[noreturn]] void ExitProgram();

// The exe swap of the self-replacement, during which the executable's name
// may be empty for a moment. The end of the program lets a swap in progress
// finish or roll back, waiting at most kExeSwapEndWait, instead of cutting it
// in half. BeginExeSwap (any thread) is false once the end has begun: a swap
// that starts then could not be waited for.
constexpr DWORD kExeSwapEndWait = 5000;  // ms; a swap is a few renames, or copies of one exe
bool BeginExeSwap();
void EndExeSwap();
// The last step of every way out (the entry after its loop, ExitProgram):
// waits for a swap in progress as above, runs the clean-up unless it already
// ran, and ends the process with exit code 0.
[[noreturn]] void FinishProcess();

// A background thread's routine: one pointer-sized parameter.
using ThreadEntry = DWORD(WINAPI*)(LPVOID parameter);

// Starts entry on a new thread. handle receives the thread handle when
// supplied; with keepHandle false it is closed before returning.
bool StartThread(ThreadEntry entry, uintptr_t parameter = 0, HANDLE* handle = nullptr, bool keepHandle = false);

// Waits at least milliseconds while dispatching the thread's window
// messages, so windows keep painting and reacting.
void PumpedWait(int64_t milliseconds);

// The single-instance guard: a named event that the running copy holds open.
// Without a prefix the name lives in the namespace of the user's session
// (as "Local\" would put it), so programs of other sessions can neither take
// nor see it; other programs may look for it, so it never changes.
constexpr char kInstanceEventName[] = "Zentari维护工具";

// Creates the event eventName and, from the same call, tells whether it
// already existed, so two starts at once never both find the name free. The
// handle of the new event, or an empty one when another holder exists: an
// event of that name, or any object of that name that this process may not
// open (another kind of object, or one whose owner shuts this user out),
// since either means the name is not ours to take.
KernelHandle CreateInstanceEvent(const Text& eventName);
// The process's own hold on the event (any thread). Hold: true when the
// process holds it now, having created it or holding it already. Release:
// closes the hold, so that a program started next finds no holder; the name
// is kept for Retake, which holds it again and is true when nothing else took
// it in between.
bool HoldInstanceEvent(const Text& eventName);
// True when some program holds the name: an event of that name exists, or
// another object that this process may not open as one. How a new build,
// started by the self-replacement, shows that it runs.
bool InstanceEventTaken(const Text& eventName);
void ReleaseInstanceEvent();
bool RetakeInstanceEvent();

// Start-up and the end of the program (window thread only).
// Makes the calling thread the window thread: creates the hidden window that
// carries ExitProgram requests and starts watching for the destruction of
// the program's top-level windows. False when the hidden window cannot be made.
bool InitWindowThread();
// The clean-up that runs once at the end, whichever way the program ends.
void RegisterCleanUp(void (*cleanUp)());
// Runs the registered clean-up unless it already ran.
void RunCleanUpOnce();
// Gets, translates and dispatches messages until the last top-level window
// of the program (a window of a class registered by the executable) is
// destroyed, or a quit message arrives. Returns the quit message's code.
int RunMessageLoop();
