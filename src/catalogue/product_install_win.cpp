#include "catalogue/product_install_win.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "catalogue/digest_cache_win.h"
#include "catalogue/kept_download.h"
#include "catalogue/partial_downloads_win.h"
#include "catalogue/product_download.h"
#include "catalogue/product_fetch_win.h"
#include "catalogue/shortcut_win.h"
#include "http/http_client.h"
#include "http/proxy_choice.h"
#include "runtime/program_log_win.h"
#include "runtime/runtime_win.h"
#include "util/encoding_win.h"
#include "util/held_folder_win.h"
#include "util/leftover_files_win.h"
#include "util/path.h"
#include "util/running_image_win.h"
#include "util/staged_file_win.h"

namespace {

// A finished download on its way into the program file: the staged file and
// the install folders held for it.
struct FinishedDownload {
    StagedFile staged;
    std::vector<HeldFolder> folders;
    Text sha256;  // the digest it was checked against; empty when its line names none
};
// The downloads kept back while their program runs (see kept_download.h).
// Never destroyed: the program's end removes their files (DiscardStagedFiles)
// while download threads may still reach it.
KeptPerRow<FinishedDownload>& keptDownloads = *new KeptPerRow<FinishedDownload>;

// A download thread's work: the catalogue it installs from and its row.
struct InstallRow {
    ShownCatalogue shown;
    int row;
};

DWORD WINAPI InstallProductThread(LPVOID parameter) {
    const std::unique_ptr<InstallRow> install(static_cast<InstallRow*>(parameter));
    InstallProduct(install->shown, install->row);
    return 0;
}

// The program cannot keep other users from changing the install folder: the
// row and a message say so (only one message at a time: "全部更新" meets the
// same folder for every row).
void ShowFolderRefused(ListHelper& list, int row) {
    downloadWatch.Remove(row);
    list.SetCell(row, kColumnState, kInstallFolderOthersMayChangeText);
    static std::atomic<bool> showing{false};
    if (!showing.exchange(true)) {
        ShowError(kInstallFolderOthersMayChangeText);
        showing = false;
    }
}

// Out of the watch before the row reads "网络错误": a new download of this
// row can only be started after that, and adds it again. A proxy that asked
// for credentials is named instead: no later try gets past it until the
// user gives it some.
void ShowDownloadFailed(ListHelper& list, int row, int lastStatus = 0, bool diskFull = false) {
    downloadWatch.Remove(row);
    list.SetCell(row, kColumnState,
                 diskFull                                   ? kStateDiskFull
                 : lastStatus == kProxyAuthenticationStatus ? kProxyAuthenticationText
                                                            : kStateNetworkError);
}

// Puts a finished download in place of the program file and makes the
// shortcut; while the program runs, keeps it for the next "下载" on the row
// instead, and the row says so. Kept before the row reads so: the next
// "下载" can only come after that, and must find it.
void PutInPlace(ListHelper& list, int row, const std::wstring& friendlyName, const Text& programFile,
                std::unique_ptr<FinishedDownload> download) {
    PlacementSteps steps;
    steps.foldersStillReal = [&] { return AllStillReal(download->folders); };
    steps.programRunning = [&] { return ProgramFileRunning(programFile); };
    steps.rename = [&] {
        switch (download->staged.CommitUnlessBusy()) {
        case StagedFile::Outcome::Done: return RenameTry::Done;
        case StagedFile::Outcome::Busy: return RenameTry::Busy;
        case StagedFile::Outcome::Failed: break;
        }
        return RenameTry::Failed;
    };
    switch (PlaceDownload(steps)) {
    case Placement::Installed:
        break;
    case Placement::KeptWhileRunning:
        keptDownloads.Put(row, std::move(download));
        downloadWatch.Remove(row);
        list.SetWideCell(row, kColumnState, CloseProgramFirstStateW(friendlyName));
        return;
    case Placement::Failed:
        download.reset();  // its staged file goes before the row says so
        ShowDownloadFailed(list, row);
        return;
    }

    EnsureComApartment();  // the shell link object needs one
    const std::wstring desktop = DesktopFolder();
    // When a file of the user's that is no shell link holds the shortcut's
    // name, it stays and the product goes without a shortcut. The row still
    // turns "已安装" through the poll: the state says whether the program
    // file is there, as it will at the next start, and the program can be
    // started from the install directory.
    if (!desktop.empty()) CreateShortcut(desktop + ShortcutFileNameW(friendlyName), programFile);
    // The new file's digest is the one it was checked against: the next
    // start need not read it. Only now does the row join the watch when it
    // was installed before (an update).
    if (!download->sha256.empty()) RememberProgramSha256(programFile, download->sha256);
    // Its folders still held: no partial download of it outlives the install.
    RemovePartialDownloads(programFile, 0, false);
    downloadWatch.Add(row);
    downloadWatch.Wake();
}

}  // namespace

const ProductVoucher& BuildProductVoucher() {
#ifdef DADUDE_VENDOR_KEY_HEX
    // Made with a vendor key: the product must have the SHA-256 that the
    // signed catalogue gives it, or it is not installed.
    static const ProductVoucher voucher(true);
#else
    static const ProductVoucher voucher(false);
#endif
    return voucher;
}

std::wstring ShortcutFileNameW(const std::wstring& friendlyName) {
    if (WritableInCp936(friendlyName)) return Widen(ShortcutFileName(Narrow(friendlyName)));
    return ShortcutFileName(friendlyName);
}

std::wstring CloseProgramFirstStateW(const std::wstring& friendlyName) {
    if (WritableInCp936(friendlyName)) return Widen(CloseProgramFirstState(Narrow(friendlyName)));
    // The name goes where the state text puts it.
    std::wstring state = Widen(CloseProgramFirstState("\x01"));
    const size_t at = state.find(L'\x01');
    if (at != std::wstring::npos) state.replace(at, 1, friendlyName);
    return state;
}

void InstallProduct(const ShownCatalogue& shown, int row) {
    ListHelper& list = *shown.list;
    const CatalogueSnapshot& catalogue = *shown.catalogue;
    // As shown: a name that code page 936 cannot write keeps every letter.
    const std::wstring friendlyName = list.GetWideCell(row, kColumnFriendlyName);
    const Text exeName = list.GetCell(row, kColumnExeName);
    // Such a row can never be installed; it keeps "下载中".
    if (friendlyName.empty() || exeName.empty()) return;

    const Text programFile = catalogue.installDir + exeName;
    // Downloaded and checked before, kept while the program ran: only the
    // rename is left, and nothing is fetched again.
    if (std::unique_ptr<FinishedDownload> kept = keptDownloads.Take(row)) {
        PutInPlace(list, row, friendlyName, programFile, std::move(kept));
        return;
    }
    // The body goes to disk as it arrives, so a product of any size within
    // the cap installs with a small, fixed amount of memory. Only a whole
    // answer is the program (a 200, or the ranges that take one up where it
    // broke off): an error page saved in its place would count as
    // installed. The file appears whole or not at all, so the poll never
    // takes a half-written file for an installed product.
    auto download = std::make_unique<FinishedDownload>();
    StagedFile& staged = download->staged;
    // The install folder inherits write access for every signed-in user from
    // C:\: whoever replaced it (or a folder of the name below it) with a link
    // would have an elevated install write the product wherever the link
    // points. Only real folders take the product, held until it is in place.
    std::vector<HeldFolder>& folders = download->folders;
    CountedDownload counted;
    const ProductVoucher& voucher = BuildProductVoucher();
    const Text expectedSha256 = voucher.ExpectedSha256(catalogue.text, exeName);
    FetchedProduct fetched;
    if (!voucher.MayDownload(expectedSha256) ||
        !FetchProduct(catalogue.baseUrl + exeName, catalogue.installDir, programFile, !expectedSha256.empty(), staged,
                      folders, counted, fetched) ||
        !voucher.Accepts(expectedSha256, fetched.sha256, fetched.size, fetched.announced)) {
        download.reset();  // the partial download goes, and its record with it
        if (fetched.named) RemoveFileOlderThan(Widen(DirectoryPart(programFile) + ResumeRecordName(FileNamePart(programFile))), 0);
        if (fetched.folderRefused) {
            ShowFolderRefused(list, row);
        } else {
            if (fetched.diskFull)
                AppendToProgramLog("product " + exeName + ": no room on the disk for " + programFile + " (" +
                                   (fetched.needed > 0 ? std::to_string(fetched.needed) +
                                                             " bytes needed, with a margin of " +
                                                             std::to_string(kDiskSpaceMargin)
                                                       : "more than " + std::to_string(fetched.written) +
                                                             " bytes needed, its length not announced") +
                                   ")");
            ShowDownloadFailed(list, row, fetched.lastStatus, fetched.diskFull);
        }
        return;
    }
    download->sha256 = expectedSha256;
    PutInPlace(list, row, friendlyName, programFile, std::move(download));
}

bool StartInstallProduct(const ShownCatalogue& shown, int row) {
    auto install = std::make_unique<InstallRow>(InstallRow{shown, row});
    if (!StartThread(InstallProductThread, reinterpret_cast<uintptr_t>(install.get()))) return false;
    install.release();  // the thread's now
    return true;
}
