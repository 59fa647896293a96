// Process-wide state and the services of the window layer: message boxes,
// ending the program from any thread, background threads and pumped waits.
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

#include "util/text.h"

class ListHelper;

// Process-wide items: written on the window thread before any background
// thread that reads them starts.
extern ListHelper* productList;  // created unbound at start-up
extern Text baseUrl;             // set by the main window's creation
extern Text installDir;
extern Text catalogueText;

// Task-modal message boxes without owner: titles "错误", "提示", "询问".
void ShowError(const Text& message);
void ShowInfo(const Text& message);
bool AskOkCancel(const Text& message);  // true only for OK

// Ends the program with exit code 0 from any thread; the clean-up runs once,
// on the window thread. Does not return.
[[noreturn]] void ExitProgram();

// A background thread's routine: one pointer-sized parameter.
using ThreadEntry = DWORD(WINAPI*)(LPVOID parameter);

// Starts entry on a new thread. handle receives the thread handle when
// supplied; with keepHandle false it is closed before returning.
bool StartThread(ThreadEntry entry, uintptr_t parameter = 0, HANDLE* handle = nullptr, bool keepHandle = false);

// Waits at least milliseconds while dispatching the thread's window
// messages, so windows keep painting and reacting.
void PumpedWait(int64_t milliseconds);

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
