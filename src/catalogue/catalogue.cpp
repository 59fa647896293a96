#include "catalogue/catalogue.h"

#include "util/path.h"

const char kStateNotInstalled[] = "未安装";
const char kStateInstalled[] = "已安装";
const char kStateDownloading[] = "下载中";
const char kStateNetworkError[] = "网络错误";
const char kAlreadyInstalledMessage[] = "已经安装,请通过桌面快捷方式启动";
const char kAlreadyDownloadingMessage[] = "已经在下载了,请稍等";

namespace {

// The names come from the server: the program file must stay inside the
// install directory and the shortcut inside the desktop folder. An empty name
// cannot leave anything, so it passes here. Control characters make a name
// useless as a file name (creating it fails later) but lead nowhere, so they
// do not cost the row: a catalogue with bare LF line ends stays one long row.
bool IsSafeProductName(const Text& name) {
    if (name.empty()) return true;
    Text visible = name;
    for (char& c : visible)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';  // never a second byte in CP936
    return IsSafeRelativePath(visible);
}

}  // namespace

bool ParseCatalogueLine(const Text& line, CatalogueProduct& product) {
    if (line.empty()) return false;
    const TextList fields = SplitText(line, "----");
    if (fields.size() < 2) return false;
    if (!IsSafeProductName(fields[0]) || !IsSafeProductName(fields[1])) return false;
    product.friendlyName = fields[0];
    product.exeName = fields[1];
    return true;
}

std::vector<CatalogueProduct> ParseCatalogue(const Text& catalogueText) {
    std::vector<CatalogueProduct> products;
    for (const Text& line : SplitText(catalogueText, "\r\n")) {
        CatalogueProduct product;
        if (ParseCatalogueLine(line, product)) products.push_back(std::move(product));
    }
    return products;
}

DownloadDecision DecideDownload(int selectedRow, const Text& state) {
    if (selectedRow <= 0) return DownloadDecision::Nothing;
    if (state == kStateInstalled) return DownloadDecision::TellInstalled;
    if (state == kStateDownloading) return DownloadDecision::TellDownloading;
    return DownloadDecision::Start;
}

Text ShortcutFileName(const Text& friendlyName) {
    const Text name = TextFromBytes(friendlyName);
    if (FileNamePart(name).find('.') != Text::npos) return name;
    return name + ".lnk";
}

void FillRows(const Text& catalogueText, const Text& installDir, ProductRows& rows) {
    for (const CatalogueProduct& product : ParseCatalogue(catalogueText)) {
        const int row = rows.AddRow(product.friendlyName, product.exeName);
        rows.SetCell(row, kColumnState, InitialState(rows.FileExists(installDir + product.exeName)));
    }
}

void DownloadWatch::Add(int row) {
    std::lock_guard<std::mutex> lock(mutex);
    rows.insert(row);
}

void DownloadWatch::Remove(int row) {
    std::lock_guard<std::mutex> lock(mutex);
    rows.erase(row);
}

std::vector<int> DownloadWatch::Rows() const {
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<int>(rows.begin(), rows.end());
}

void DownloadWatch::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    changed.notify_all();
}

void DownloadWatch::Pause(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [this] { return woken; });
    woken = false;
}

void PollSweep(DownloadWatch& watch, const Text& installDir, ProductRows& rows) {
    for (const int row : watch.Rows()) {
        if (rows.GetCell(row, kColumnState) != kStateDownloading) continue;
        if (!rows.FileExists(installDir + rows.GetCell(row, kColumnExeName))) continue;
        rows.SetCell(row, kColumnState, kStateInstalled);
        watch.Remove(row);
    }
}
