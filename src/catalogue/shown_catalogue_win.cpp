/*
 * Defines the shared row state and maps the portable row calls onto the wide-text list helper.
 */
#include "catalogue/shown_catalogue_win.h"

#include "util/access_list_win.h"
#include "util/encoding_win.h"

DownloadWatch downloadWatch;
DigestResults digestResults;

int ListRows::AddRow(const Text& friendlyName, const Text& exeName, const Text& state) {
    std::wstring name = Widen(friendlyName);
    // Each added row uses up the next given name, and that name is shown only when code page 936
    // cannot write it.
    if (names && added < names->size()) {
        const std::wstring& given = (*names)[added++];
        if (!WritableInCp936(given)) name = given;
    }
    return list.AddWideRow({name, Widen(exeName), Widen(state)});
}

bool ListRows::ProgramFileInstalled(const Text& path) { return ::ProgramFileInstalled(Widen(path)); }
