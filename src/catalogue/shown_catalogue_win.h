// The catalogue as the main window shows it: its product list with the
// snapshot that filled it, handed to every catalogue command and thread, and
// what those share about the rows (the rows being downloaded, the installed
// digests' results).
#pragma once

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_snapshot.h"
#include "runtime/list_helper_win.h"

// Who writes what, and when: the main window owns the list (made and bound on
// the window thread before any catalogue thread starts, never destroyed while
// one may run) and takes the snapshot once it arrives; each thread is handed
// a copy of this pair before it starts. The rows themselves change only
// through the list helper, a whole cell or row at a time under its lock
// (runtime/list_helper_win.h); the rules for who changes which row are
// DownloadWatch's and DigestResults' (catalogue.h). catalogue is null until
// the catalogue arrived: then the list has no rows, and the commands do
// nothing.
struct ShownCatalogue {
    ListHelper* list = nullptr;
    SharedCatalogue catalogue;
};

// The rows being downloaded; shared by the window thread, the catalogue
// thread and the download threads (see DownloadWatch).
extern DownloadWatch downloadWatch;
// What the hashing thread learned about installed program files, until the
// catalogue thread's poll writes it into the rows (see DigestResults).
extern DigestResults digestResults;

// The product list and the disk for the portable fill and poll. The fill's
// rows come in the order of names (CatalogueDisplayNames): a name that code
// page 936 cannot write is shown as the catalogue wrote it.
class ListRows : public ProductRows {
public:
    explicit ListRows(ListHelper& list, const std::vector<std::wstring>* names = nullptr) : list(list), names(names) {}
    int AddRow(const Text& friendlyName, const Text& exeName, const Text& state) override;
    Text GetCell(int row, int column) override { return list.GetCell(row, column); }
    void SetCell(int row, int column, const Text& text) override { list.SetCell(row, column, text); }
    // The install folder and the program file's name are CP936 texts.
    bool ProgramFileInstalled(const Text& path) override;

private:
    ListHelper& list;
    const std::vector<std::wstring>* names;
    size_t added = 0;
};
