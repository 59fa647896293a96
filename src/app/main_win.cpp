// The program's entry: start-up on the window thread, the message loop, and
// the end-of-program clean-up.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <string>

#include "app/update_window_win.h"
#include "http/http_client.h"
#include "runtime/runtime_win.h"
#include "util/staged_file_win.h"
#include "util/system_dll_win.h"

namespace {

// Releases the process-wide items. Registered at start-up and run once on
// every way out, always on the window thread.
void ReleaseGlobals() {
    // A product download cut off by the end leaves no temporary file.
    DiscardStagedFiles();
    ReleaseSharedGetRequest();
}

// The update pieces are cached relative to the executable, and shell
// commands must not depend on where the program was started from.
void EnterExecutableDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return;
    path.resize(slash == 2 && path[1] == L':' ? slash + 1 : slash);  // keep "C:\" a root
    SetCurrentDirectoryW(path.c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything loads a DLL: none is taken from the exe's folder.
    RestrictDllSearchToSystem32();
    EnterExecutableDirectory();
    OleInitialize(nullptr);  // the window thread lives in a single-threaded apartment
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    // The HTTP layer creates its shared session on first use.
    RegisterCleanUp(ReleaseGlobals);
    if (!InitWindowThread()) {
        RunCleanUpOnce();
        return 0;
    }
    OpenUpdateCheckWindow();
    RunMessageLoop();

    // Ended directly rather than through the runtime's exit: background
    // threads (an abandoned update check) may still run, and the runtime's
    // static destructors must not pull state from under them. An exe swap
    // that the update check is in the middle of is let finish first.
    FinishProcess();
}
