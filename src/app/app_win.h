// Process-wide state and the services of the window layer: message boxes,
// ending the program from any thread, background threads and pumped waits.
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
