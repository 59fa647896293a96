#include "catalogue/product_commands_win.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/product_install_win.h"
#include "runtime/runtime_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"

namespace {

// A "全部更新" is running (UpdateStaleProducts).
std::atomic<bool> updatingAll{false};

// The rows that a "全部更新" installs, in turn, from the catalogue shown.
struct RowsInTurn {
    ShownCatalogue shown;
    std::vector<int> rows;
};

// The thread of "全部更新": installs the rows given, one after the other,
// each as "下载" does.
DWORD WINAPI UpdateRowsInTurn(LPVOID parameter) {
    const std::unique_ptr<RowsInTurn> turn(static_cast<RowsInTurn*>(parameter));
    for (const int row : turn->rows) InstallProduct(turn->shown, row);
    updatingAll = false;
    return 0;
}

}  // namespace

void DownloadSelectedProduct(const ShownCatalogue& shown) {
    if (!shown.list || !shown.catalogue) return;
    ListHelper& list = *shown.list;
    const int row = list.SelectedRow();
    switch (DecideDownload(row, list.GetCell(row, kColumnState))) {
    case DownloadDecision::Nothing:
        return;
    case DownloadDecision::TellInstalled:
        ShowInfo(kAlreadyInstalledMessage);
        return;
    case DownloadDecision::TellDownloading:
        ShowInfo(kAlreadyDownloadingMessage);
        return;
    case DownloadDecision::Start: {
        // A program file already installed (the row read "有更新", or its
        // update failed) says nothing about this download: its thread puts
        // the row in the watch once the new file is in place.
        const bool watchNow =
            !ProgramFileInstalled(Widen(shown.catalogue->installDir + list.GetCell(row, kColumnExeName)));
        digestResults.Forget(row);
        list.SetCell(row, kColumnState, kStateDownloading);
        if (watchNow) downloadWatch.Add(row);
        if (!StartInstallProduct(shown, row)) {
            downloadWatch.Remove(row);
            list.SetCell(row, kColumnState, kStateNetworkError);
        }
        return;
    }
    }
}

bool MayUpdateStaleProducts(const ShownCatalogue& shown) {
    if (!shown.list || !shown.catalogue) return false;
    ListRows rows(*shown.list);
    return !updatingAll && !StaleRows(shown.list->RowCount(), rows).empty();
}

void UpdateStaleProducts(const ShownCatalogue& shown) {
    if (updatingAll || !shown.list || !shown.catalogue) return;
    ListHelper& list = *shown.list;
    ListRows listRows(list);
    auto turn = std::make_unique<RowsInTurn>(RowsInTurn{shown, StaleRows(list.RowCount(), listRows)});
    const std::vector<int>& rows = turn->rows;
    if (rows.empty()) return;
    // Every row is claimed here, on the window thread, as "下载" claims one:
    // a "下载" on a row still waiting its turn is told to wait.
    for (const int row : rows) {
        digestResults.Forget(row);
        list.SetCell(row, kColumnState, kStateDownloading);
    }
    updatingAll = true;
    if (StartThread(UpdateRowsInTurn, reinterpret_cast<uintptr_t>(turn.get()))) {
        turn.release();  // the thread's now
    } else {
        for (const int row : rows) list.SetCell(row, kColumnState, kStateNetworkError);
        updatingAll = false;
    }
}
