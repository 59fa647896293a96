#include "catalogue/product_rows_win.h"

#include <windows.h>

#include <chrono>
#include <memory>

#include "catalogue/digest_cache_win.h"
#include "catalogue/partial_downloads_win.h"
#include "catalogue/product_install_win.h"
#include "runtime/runtime_win.h"

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1000);

class CachedDigests : public InstalledDigests {
public:
    Text Sha256Of(const Text& path) override { return InstalledProgramSha256(path); }
};

// The hashing thread, started once the rows are filled: a large product
// takes seconds to read, and the window never waits for it.
DWORD WINAPI CheckDigests(LPVOID parameter) {
    const std::unique_ptr<ShownCatalogue> shown(static_cast<ShownCatalogue*>(parameter));
    ListHelper& list = *shown->list;
    ListRows rows(list);
    CachedDigests digests;
    CheckInstalledDigests(list.RowCount(), shown->catalogue->text, shown->catalogue->installDir, BuildProductVoucher(),
                          rows, digests, digestResults, [] { downloadWatch.Wake(); });
    return 0;
}

bool StartWithShown(ThreadEntry entry, const ShownCatalogue& shown) {
    auto handed = std::make_unique<ShownCatalogue>(shown);
    if (!StartThread(entry, reinterpret_cast<uintptr_t>(handed.get()))) return false;
    handed.release();  // the thread's now
    return true;
}

[[noreturn]] void PollInstallStates(ListHelper& list, const Text& installDir) {
    ListRows rows(list);
    for (;;) {
        // A finished download wakes the pause, so its row turns at once; the
        // regular sweep catches a program file put there by other means.
        downloadWatch.Pause(kPollInterval);
        PollSweep(downloadWatch, installDir, rows);
        ApplyDigestResults(digestResults, rows);
    }
}

// The catalogue thread. Never returns.
DWORD WINAPI FillCatalogue(LPVOID parameter) {
    const std::unique_ptr<ShownCatalogue> shown(static_cast<ShownCatalogue*>(parameter));
    ListHelper& list = *shown->list;
    const CatalogueSnapshot& catalogue = *shown->catalogue;
    ListRows rows(list, &catalogue.names);
    FillRows(catalogue.text, catalogue.installDir, rows);
    RemoveOldPartialDownloads(list, catalogue.installDir);
    StartWithShown(CheckDigests, *shown);
    PollInstallStates(list, catalogue.installDir);
}

}  // namespace

bool StartProductRows(const ShownCatalogue& shown) { return StartWithShown(FillCatalogue, shown); }
