#include "catalogue/shown_catalogue_win.h"

#include "util/access_list_win.h"
#include "util/encoding_win.h"

DownloadWatch downloadWatch;
DigestResults digestResults;

int ListRows::AddRow(const Text& friendlyName, const Text& exeName) {
    const int row = list.AddRow(friendlyName, exeName);
    if (names && added < names->size()) {
        const std::wstring& name = (*names)[added++];
        if (!WritableInCp936(name)) list.SetWideCell(row, kColumnFriendlyName, name);
    }
    return row;
}

bool ListRows::ProgramFileInstalled(const Text& path) { return ::ProgramFileInstalled(Widen(path)); }
