// The "修复Edge" button: download the WebView2 runtime bootstrapper through
// the redirect link into a private folder, check that its publisher signed
// it and that it is the bootstrapper, and start it there. Runs on the window
// thread and blocks it while it fetches.
#include <windows.h>

#include "http/http_client.h"
#include "runtime/runtime_win.h"
#include "tools/bootstrapper.h"
#include "tools/private_folder_win.h"
#include "tools/process_win.h"
#include "tools/signature_win.h"
#include "tools/version_resource.h"
#include "tools/version_resource_win.h"
#include "tools/webview2_link.h"
#include "tools/webview2_win.h"
#include "util/encoding_win.h"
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

const wchar_t kBootstrapperName[] = L"edgeRuntime.exe";

// The bootstrapper's program file, fetched through the link's 301 answer and
// taken only from a download answered with status 200; empty when any step
// fails. Both requests check their server's certificate, and the download
// is only asked for where IsBootstrapperLocation allows (https, the link's
// domain or Microsoft's download hosts): a proxy or a network in between
// can neither answer for the link nor send the download elsewhere.
Bytes DownloadBootstrapper(const Text& link) {
    HttpRequestArgs first;
    first.checkCertificates = true;
    const HttpResult redirect = HttpRequest(link, first);
    const Text location = RedirectLocation(redirect.status, redirect.headers);
    if (!IsBootstrapperLocation(location, link)) return Bytes();
    HttpRequestArgs second;
    second.referer = link;
    second.checkCertificates = true;
    second.maxBodyBytes = kMaxBootstrapperBytes;
    HttpResult download = HttpRequest(location, second);
    return IsBootstrapperDownload(download.status, download.body) ? std::move(download.body) : Bytes();
}

// Writes content as a new file (never one that was there) that nobody else
// may open while it is written. A failure leaves no file.
bool WriteNewFile(const std::wstring& path, const Bytes& content) {
    bool ok;
    {
        FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        if (!file) return false;
        DWORD written = 0;
        ok = WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
             written == content.size() && FlushFileBuffers(file.Get());
    }
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

// Downloads the bootstrapper into a private folder made for this run, checks
// its signature and starts it. Nothing is ever started from the install
// folder: every signed-in user may write there. False when any step fails;
// the folder is then gone again.
bool FetchAndStartBootstrapper(const Text& link) {
    const std::wstring parent = LocalAppDataFolder();
    // Earlier runs' folders; one whose bootstrapper still runs stays.
    RemoveBootstrapperLeftovers(parent, kBootstrapperName);
    const Bytes body = DownloadBootstrapper(link);
    if (body.empty()) return false;
    std::wstring folder;
    if (!CreatePrivateFolder(parent, folder)) return false;
    bool started = false;
    ScopeExit cleanUp([&] {
        if (!started) RemovePrivateFolder(folder, kBootstrapperName);
    });
    const std::wstring path = folder + L"\\" + kBootstrapperName;
    if (!WriteNewFile(path, body)) return false;
    // Held without write or delete sharing from the check until the process
    // exists, so the checked file is the one that runs.
    const FileHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held || !VerifyPublisherSignature(held.Get(), path, WebView2Publisher())) return false;
    // The publisher signs many programs, old and vulnerable ones among them:
    // only the bootstrapper is started. It starts in its own folder, so
    // nothing it looks for beside itself is taken from DAdude's.
    Bytes version;
    if (!ReadVersionResource(path, version) || !NamesOriginalFile(version, kBootstrapperOriginalName)) return false;
    started = StartProgram(path, Text(), folder);
    return started;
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
    if (!FetchAndStartBootstrapper(link)) {
        SetCaption(button, "修复Edge");
        if (AskOkCancel("下载失败,是否手动下载?")) OpenWithShell(L"open", link);
    }
}
