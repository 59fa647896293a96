// The "修复Edge" button: start the WebView2 runtime bootstrapper kept in the
// install folder, downloading it through the redirect link first when it is
// not there yet. Runs on the window thread and blocks it while it fetches.
#include <windows.h>

#include "app/app_win.h"
#include "http/http_client.h"
#include "tools/system_win.h"
#include "tools/tools.h"
#include "tools/tools_win.h"
#include "util/file_win.h"
#include "util/handle_win.h"

namespace {

void SetCaption(HWND button, const Text& caption) { SetWindowTextW(button, Widen(caption).c_str()); }

// Lets the new caption and anything else already queued be handled before
// the window stops answering. A quit message is put back for the main loop.
void DispatchPendingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The bootstrapper's program file, fetched through the link's 301 answer;
// empty when any step fails.
Bytes DownloadBootstrapper(const Text& link) {
    int status = 0;
    Text headers;
    HttpRequestArgs first;
    first.status = &status;
    first.responseHeaders = &headers;
    HttpRequest(link, first);
    const Text location = RedirectLocation(status, headers);
    if (location.empty()) return Bytes();
    HttpRequestArgs second;
    second.referer = link;
    return HttpRequest(location, second);
}

}  // namespace

void RepairWebView2(HWND button) {
    // A click queued while the caption is being painted must not start a
    // second repair inside this one.
    static bool running = false;
    if (running) return;
    running = true;
    ScopeExit done([button] {
        SetCaption(button, "修复Edge");
        running = false;
    });

    SetCaption(button, "修复中");
    UpdateWindow(button);
    DispatchPendingMessages();

    const Text link = WebView2Link();
    const Text path = installDir + "edgeRuntime.exe";
    if (!FileExists(path)) {
        const Bytes body = DownloadBootstrapper(link);
        if (body.empty()) {
            SetCaption(button, "修复Edge");
            if (AskOkCancel("下载失败,是否手动下载?")) OpenWithShell(L"open", link);
            return;
        }
        // Every later click starts this file unchecked, so it must never be
        // left half written.
        WriteFileAtomically(path, body);
    }
    StartProgram(path);
}
