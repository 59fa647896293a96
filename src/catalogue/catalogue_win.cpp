#include "catalogue/catalogue_win.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "build_config.h"
#include "catalogue/catalogue.h"
#include "catalogue/digest_cache_win.h"
#include "catalogue/kept_download.h"
#include "catalogue/list_helper_win.h"
#include "catalogue/product_download.h"
#include "catalogue/shortcut_win.h"
#include "http/http_client.h"
#include "http/proxy_choice.h"
#include "runtime/runtime_win.h"
#include "runtime/program_log_win.h"
#include "util/crypto_win.h"
#include "util/file_win.h"
#include "util/path.h"
#include "util/running_image_win.h"

namespace {

// The rows being downloaded; shared by the window thread, the catalogue
// thread and the download threads (see DownloadWatch).
DownloadWatch downloadWatch;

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

// What the hashing thread learned about installed program files, until the
// catalogue thread's poll writes it into the rows (see DigestResults).
DigestResults digestResults;

// A "全部更新" is running (UpdateStaleProducts).
std::atomic<bool> updatingAll{false};

constexpr int kDownloadTimeoutSeconds = 300;

// Room left on the disk beyond a product's own bytes before its download
// starts: for its resume record, the file system's own records and the
// shortcut, and so that the product does not leave the disk full for the
// programs that share it.
constexpr uint64_t kDiskSpaceMargin = uint64_t(8) << 20;

// A partial download older than this at the program's start is given up.
constexpr uint64_t kPartialDownloadLifeSeconds = 24 * 60 * 60;

// A line in the program's log, beside the exe.
void LogLine(const Text& line) { AppendToProgramLog(line); }

// Removes the partial downloads of the program file (IsPartialDownloadName)
// last written more than olderThanSeconds ago, each named in the log when
// log is set. Its folder must be held as a
// real folder by the caller; files are removed through handles that follow
// no link, and only plain files of one name.
void RemovePartialDownloads(const Text& programFile, uint64_t olderThanSeconds, bool log) {
    const Text folder = DirectoryPart(programFile);
    const Text leaf = FileNamePart(programFile);
    if (folder.empty() || leaf.empty()) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(Widen(folder + leaf + ".*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    TextList names;
    do {
        const Text name = Narrow(found.cFileName);
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            IsPartialDownloadName(name, leaf))
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const Text& name : names)
        if (RemoveFileOlderThan(Widen(folder + name), olderThanSeconds) && log)
            LogLine("partial download left for more than a day removed: " + folder + name);
}

// At the start: every product's partial downloads that no run has gone on
// with for a day go (those of one still being written are open, and stay).
void RemoveOldPartialDownloads() {
    for (int row = 1; row <= productList->RowCount(); ++row) {
        const Text exeName = productList->GetCell(row, kColumnExeName);
        if (exeName.empty()) continue;
        const Text programFile = installDir + exeName;
        std::vector<HeldFolder> held;
        if (HoldFolderChain(Widen(installDir), Widen(programFile), held))
            RemovePartialDownloads(programFile, kPartialDownloadLifeSeconds, true);
    }
}

// The running downloads' byte counts (see RunningDownloadBytes).
std::mutex bytesMutex;
DownloadBytes runningBytes;
int runningDownloads = 0;

// One download's share of the counts, taken out again when it ends.
class CountedDownload {
public:
    CountedDownload() {
        std::lock_guard<std::mutex> lock(bytesMutex);
        ++runningDownloads;
    }
    ~CountedDownload() {
        std::lock_guard<std::mutex> lock(bytesMutex);
        TakeBack();
        if (--runningDownloads == 0) runningBytes = DownloadBytes();
    }
    CountedDownload(const CountedDownload&) = delete;
    CountedDownload& operator=(const CountedDownload&) = delete;
    // The length the answer announced; 0 when it announced none, and then
    // every byte received is counted as expected too.
    void Expect(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(bytesMutex);
        announced_ = bytes > 0;
        expected_ += bytes;
        runningBytes.expected += bytes;
    }
    // The download starts again from its first byte: what it had counted is
    // taken back out.
    void Restart() {
        std::lock_guard<std::mutex> lock(bytesMutex);
        TakeBack();
        announced_ = false;
    }
    void Received(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(bytesMutex);
        received_ += bytes;
        runningBytes.received += bytes;
        if (!announced_) {
            expected_ += bytes;
            runningBytes.expected += bytes;
        }
    }

private:
    // This download's counts out of the running ones (bytesMutex held).
    void TakeBack() {
        runningBytes.received -= received_;
        runningBytes.expected -= expected_;
        received_ = expected_ = 0;
    }

    uint64_t received_ = 0, expected_ = 0;
    bool announced_ = false;
};
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

// The product list and the disk for the portable fill and poll. The fill's
// rows come in the order of CatalogueDisplayNames: a name that code page 936
// cannot write is shown as the catalogue wrote it.
class ListRows : public ProductRows {
public:
    explicit ListRows(ListHelper& list, const std::vector<std::wstring>* names = nullptr) : list(list), names(names) {}
    int AddRow(const Text& friendlyName, const Text& exeName) override {
        const int row = list.AddRow(friendlyName, exeName);
        if (names && added < names->size()) {
            const std::wstring& name = (*names)[added++];
            if (!WritableInCp936(name)) list.SetWideCell(row, kColumnFriendlyName, name);
        }
        return row;
    }
    Text GetCell(int row, int column) override { return list.GetCell(row, column); }
    void SetCell(int row, int column, const Text& text) override { list.SetCell(row, column, text); }
    // The install folder and the program file's name are CP936 texts.
    bool ProgramFileInstalled(const Text& path) override { return ::ProgramFileInstalled(Widen(path)); }

private:
    ListHelper& list;
    const std::vector<std::wstring>* names;
    size_t added = 0;
};

// The lines of the catalogue as it arrived, cut at CR LF byte by byte (UTF-8
// has no double-byte units to step over), up to its first NUL as its CP936
// form ends there.
std::vector<std::string> Utf8Lines(const Bytes& utf8) {
    const std::string text = TextFromBytes(utf8);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

class CachedDigests : public InstalledDigests {
public:
    Text Sha256Of(const Text& path) override { return InstalledProgramSha256(path); }
};

// The hashing thread, started once the rows are filled: a large product
// takes seconds to read, and the window never waits for it.
DWORD WINAPI CheckDigests(LPVOID) {
    ListRows rows(*productList);
    CachedDigests digests;
    CheckInstalledDigests(productList->RowCount(), catalogueText, installDir, BuildProductVoucher(), rows, digests,
                          digestResults, [] { downloadWatch.Wake(); });
    return 0;
}

// The thread of "全部更新": installs the rows given, one after the other,
// each as "下载" does.
DWORD WINAPI UpdateRowsInTurn(LPVOID parameter) {
    const std::unique_ptr<std::vector<int>> rows(static_cast<std::vector<int>*>(parameter));
    for (const int row : *rows) InstallProduct(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(row)));
    updatingAll = false;
    return 0;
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

std::vector<std::wstring> CatalogueDisplayNames(const Bytes& utf8, const Text& cp936) {
    // Line for line and field for field, the CP936 form is the UTF-8 one
    // converted: CR LF and "----" are ASCII in both, and no CP936 second byte
    // is either.
    const std::vector<std::string> wide = Utf8Lines(utf8);
    const TextList lines = SplitText(cp936, "\r\n");
    std::vector<std::wstring> names;
    for (size_t i = 0; i < lines.size(); ++i) {
        CatalogueProduct product;
        if (!ParseCatalogueLine(lines[i], product)) continue;
        const std::string field = i < wide.size() ? wide[i].substr(0, wide[i].find("----")) : std::string();
        const std::wstring name = Utf8ToWide(field);
        // A name code page 936 writes is shown from its CP936 text, as ever.
        names.push_back(WritableInCp936(name) ? Widen(product.friendlyName) : name);
    }
    return names;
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

DWORD WINAPI FillCatalogue(LPVOID) {
    ListRows rows(*productList, &catalogueNames);
    FillRows(catalogueText, installDir, rows);
    RemoveOldPartialDownloads();
    StartThread(CheckDigests);
    PollInstallStates();
}

void PollInstallStates() {
    ListRows rows(*productList);
    for (;;) {
        // A finished download wakes the pause, so its row turns at once; the
        // regular sweep catches a program file put there by other means.
        downloadWatch.Pause(kPollInterval);
        PollSweep(downloadWatch, installDir, rows);
        ApplyDigestResults(digestResults, rows);
    }
}

DownloadBytes RunningDownloadBytes() {
    std::lock_guard<std::mutex> lock(bytesMutex);
    return runningBytes;
}

void DownloadSelectedProduct() {
    const int row = productList->SelectedRow();
    switch (DecideDownload(row, productList->GetCell(row, kColumnState))) {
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
        const bool watchNow = !ProgramFileInstalled(Widen(installDir + productList->GetCell(row, kColumnExeName)));
        digestResults.Forget(row);
        productList->SetCell(row, kColumnState, kStateDownloading);
        if (watchNow) downloadWatch.Add(row);
        if (!StartThread(InstallProduct, static_cast<uintptr_t>(row))) {
            downloadWatch.Remove(row);
            productList->SetCell(row, kColumnState, kStateNetworkError);
        }
        return;
    }
    }
}

bool MayUpdateStaleProducts() {
    ListRows rows(*productList);
    return !updatingAll && !StaleRows(productList->RowCount(), rows).empty();
}

void UpdateStaleProducts() {
    if (updatingAll) return;
    ListRows list(*productList);
    auto rows = std::make_unique<std::vector<int>>(StaleRows(productList->RowCount(), list));
    if (rows->empty()) return;
    // Every row is claimed here, on the window thread, as "下载" claims one:
    // a "下载" on a row still waiting its turn is told to wait.
    for (const int row : *rows) {
        digestResults.Forget(row);
        productList->SetCell(row, kColumnState, kStateDownloading);
    }
    updatingAll = true;
    std::vector<int>* handed = rows.release();
    if (!StartThread(UpdateRowsInTurn, reinterpret_cast<uintptr_t>(handed))) {
        rows.reset(handed);
        for (const int row : *rows) productList->SetCell(row, kColumnState, kStateNetworkError);
        updatingAll = false;
    }
}

// Holds the install folder and each folder of the program file's path below
// it (HoldFolderChain), and makes sure that no other user may change any of
// them (JudgeInstallFolder): whoever may could swap the program that someone
// else then runs. Each one inherits from C:\ the right of every signed-in
// user to delete it, so any of them could rename it away and put a folder of
// theirs in its place, where every user's shortcut would start their file:
// each gets a list that keeps them from that (CloseToOthers), and still lets
// them add files. A folder that another user made first may hold anything of
// theirs: run elevated, the program renames it aside and makes a new one;
// without elevation it is refused (OthersMayChange), as is an
// administrators' folder open to others, whose list it may not set.
enum class FolderHold { Held, OthersMayChange, Failed };
FolderHold HoldFolders(const Text& installDir, const Text& programFile, std::vector<HeldFolder>& held) {
    const bool elevated = RunningElevated();
    // Each folder made anew empties the path below it, which is made again;
    // at most once per folder on the path.
    for (int round = 0; round < 16; ++round) {
        held.clear();
        if (!EnsureDirectoryOf(Widen(programFile)) || !HoldFolderChain(Widen(installDir), Widen(programFile), held))
            return FolderHold::Failed;
        bool remade = false;
        for (size_t i = 0; i < held.size() && !remade; ++i) {
            FolderOwner owner;
            bool othersMayRemove = false;
            if (!held[i].Keeping(owner, othersMayRemove)) return FolderHold::Failed;
            switch (JudgeInstallFolder(owner, othersMayRemove, elevated)) {
            case FolderStep::Use:
                break;
            case FolderStep::CloseToOthers:
                if (!held[i].CloseToOthers()) return FolderHold::Failed;
                break;
            case FolderStep::Refuse:
                held.clear();
                return FolderHold::OthersMayChange;
            case FolderStep::MoveAsideAndMakeAnew:
                held.resize(i + 1);  // the folders inside go with it
                if (!held[i].MoveAsideAndMakeAnew()) {
                    held.clear();
                    return FolderHold::Failed;
                }
                remade = true;
                break;
            }
        }
        if (!remade) return FolderHold::Held;
    }
    held.clear();
    return FolderHold::Failed;
}

// The program cannot keep other users from changing the install folder: the
// row and a message say so (only one message at a time: "全部更新" meets the
// same folder for every row).
void ShowFolderRefused(int row) {
    downloadWatch.Remove(row);
    productList->SetCell(row, kColumnState, kInstallFolderOthersMayChangeText);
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
void ShowDownloadFailed(int row, int lastStatus = 0, bool diskFull = false) {
    downloadWatch.Remove(row);
    productList->SetCell(row, kColumnState,
                         diskFull                                 ? kStateDiskFull
                         : lastStatus == kProxyAuthenticationStatus ? kProxyAuthenticationText
                                                                    : kStateNetworkError);
}

// Puts a finished download in place of the program file and makes the
// shortcut; while the program runs, keeps it for the next "下载" on the row
// instead, and the row says so. Kept before the row reads so: the next
// "下载" can only come after that, and must find it.
void PutInPlace(int row, const std::wstring& friendlyName, const Text& programFile,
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
        productList->SetWideCell(row, kColumnState, CloseProgramFirstStateW(friendlyName));
        return;
    case Placement::Failed:
        download.reset();  // its staged file goes before the row says so
        ShowDownloadFailed(row);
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

namespace {

// What FetchProduct kept: its size, the whole length first announced (0:
// none was) and, when asked for, its SHA-256.
struct FetchedProduct {
    uint64_t size = 0;
    uint64_t announced = 0;
    Text sha256;
    int lastStatus = 0;  // of the last try's answer (0: none came)
    bool named = false;  // staged under the product's partial download name
    bool diskFull = false;
    uint64_t needed = 0;   // the room the product asked for (diskFull; 0: its length is not known)
    uint64_t written = 0;  // the bytes it had when the disk was full
    bool folderRefused = false;  // another user may change the install folder
};

// The resume record of a partial download, when it is a file no other user
// could have written (as the partial download itself must be).
bool ReadResumeRecord(const Text& path, Text& validator, uint64_t& length) {
    FileStamp stamp;
    if (!ProgramFileInstalled(Widen(path), &stamp) || stamp.size > 512) return false;
    const FileHandle file = OpenStampedForReading(Widen(path), stamp);
    if (!file) return false;
    Text record(static_cast<size_t>(stamp.size), '\0');
    DWORD got = 0;
    if (!record.empty() && (!ReadFile(file.Get(), &record[0], static_cast<DWORD>(record.size()), &got, nullptr) ||
                            got != record.size()))
        return false;
    return ParseResumeRecord(record, kMaxProductBytes, validator, length);
}

// Writes the record whole or not at all, flushed: a crash never leaves one
// that describes other bytes than the partial download's.
bool WriteResumeRecord(const Text& path, const ProductDownload& download) {
    const Text record = ResumeRecord(download.validator(), download.announced());
    StagedFile staged;
    return staged.Open(Widen(path), FileAccess::ProgramFile) && staged.Write(record.data(), record.size()) &&
           staged.Commit(true);
}

// The product at url, streamed into staged (opened for programFile, with its
// folders held, when the first answer is taken). A try that breaks off keeps
// what arrived, and the next asks for the rest (ProductDownload decides each
// step); the row stays "下载中" through the pauses, which end with the program
// like any other thread. Each try has the whole-download deadline to itself:
// at most kMaxProductTries of them, each cut off at kProductDeadlineMs. False
// when the server or a local fault ends it before the file is whole.
bool FetchProduct(const Text& url, const Text& programFile, bool withSha256, StagedFile& staged,
                  std::vector<HeldFolder>& folders, CountedDownload& counted, FetchedProduct& fetched) {
    ProductDownload download(kMaxProductBytes);
    std::optional<Sha256Stream> sha256;
    // The product's partial download has a name of its own beside the
    // program file, with its resume record: a run cut off by a crash leaves
    // them, and the next one goes on from the bytes kept when the server
    // still has the same file. When that name cannot be used (a second row
    // of the same program writes it, or a file there is not ours to trust)
    // the bytes go to a new temporary name, and no later run takes them up.
    const Text folder = DirectoryPart(programFile);
    const Text leaf = FileNamePart(programFile);
    const Text partPath = folder + PartialDownloadName(leaf);
    const Text recordPath = folder + ResumeRecordName(leaf);
    const auto openStaged = [&](uint64_t& kept) {
        kept = 0;
        const FolderHold hold = HoldFolders(installDir, programFile, folders);
        fetched.folderRefused = hold == FolderHold::OthersMayChange;
        if (hold != FolderHold::Held) return false;
        fetched.named = staged.OpenNamed(Widen(programFile), Widen(partPath), FileAccess::ProgramFile, kept);
        if (!fetched.named && !staged.Open(Widen(programFile), FileAccess::ProgramFile)) return false;
        return AllStillReal(folders);
    };
    // A partial download of an earlier run, taken up with its record (and
    // its bytes hashed again when the product has a digest); without a
    // record that can be read it starts again from 0.
    bool opened = false, localFault = false;
    if (FileExists(Widen(partPath))) {
        uint64_t kept = 0;
        if (!openStaged(kept)) return false;
        opened = true;
        Text validator;
        uint64_t length = 0;
        bool resumed = kept > 0 && fetched.named && ReadResumeRecord(recordPath, validator, length);
        if (resumed && withSha256) {
            sha256.emplace();
            resumed = staged.ReadBack([&](const char* data, size_t size) { sha256->Update(data, size); });
        }
        if (resumed && download.ResumeFrom(kept, length, validator)) {
            counted.Expect(length);
            counted.Received(kept);
            LogLine("product " + leaf + ": going on from byte " + std::to_string(kept) + " of " +
                    std::to_string(length) + " kept by an earlier run");
        } else if (kept > 0 && !staged.Truncate()) {
            return false;
        }
    }
    std::minstd_rand random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                            static_cast<unsigned>(GetCurrentThreadId()));
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    for (;;) {
        HttpRequestArgs args;
        args.timeoutSeconds = kDownloadTimeoutSeconds;
        args.maxBodyBytes = kMaxProductBytes;
        // The file's own bytes: a later try asks for a range of them, and
        // the length check holds only for them.
        args.asStored = true;
        args.deadlineMs = kProductDeadlineMs;
        args.headers = download.StartTry();
        args.onHead = [&](int answer, uint64_t length, const Text& headers) {
            const ProductDownload::Head head = download.JudgeHead(answer, headers, length);
            if (head.fromStart) {
                counted.Restart();
                if (!head.why.empty()) LogLine("product " + leaf + ": " + head.why);
                // The record goes before the bytes it described.
                if (fetched.named) RemoveFileOlderThan(Widen(recordPath), 0);
                if (opened && !staged.Truncate()) localFault = true;
                if (withSha256) sha256.emplace();
            }
            if (!head.takeBody || localFault) return false;
            if (!opened) {
                uint64_t kept = 0;
                if (!openStaged(kept) || (kept > 0 && !staged.Truncate())) {
                    localFault = true;
                    return false;
                }
                opened = true;
            }
            // A product that cannot fit is not begun: the disk would fill
            // on the way, for nothing.
            const uint64_t announced = download.announced(), kept = download.kept();
            uint64_t free = 0;
            if (announced > kept && FreeBytesFor(Widen(folder), free) && free < announced - kept + kDiskSpaceMargin) {
                fetched.diskFull = true;
                fetched.needed = announced - kept + kDiskSpaceMargin;
                localFault = true;
                return false;
            }
            if (head.fromStart) {
                counted.Expect(announced);
                if (fetched.named && download.Resumable()) WriteResumeRecord(recordPath, download);
            }
            return true;
        };
        args.onBody = [&](const char* data, size_t size) {
            if (!download.MayKeep(size)) return false;
            if (!staged.Write(data, size)) {
                localFault = true;
                if (staged.diskFull()) {
                    // Without an announced length, all that is known is
                    // that the product is longer than what was written.
                    fetched.diskFull = true;
                    const uint64_t announced = download.announced(), kept = download.kept();
                    fetched.needed = announced > kept ? announced - kept + kDiskSpaceMargin : 0;
                    fetched.written = kept + size;
                }
                return false;
            }
            download.Kept(size);
            counted.Received(size);
            if (sha256) sha256->Update(data, size);
            return true;
        };
        const HttpResult result = HttpRequest(url, args);
        const int status = result.status;
        fetched.lastStatus = status;
        // A local fault (no folder, a full disk) does not mend by waiting.
        if (localFault) return false;
        const bool whole = status == 200 || status == 206;
        const ProductDownload::Outcome outcome =
            download.FinishTry(whole, static_cast<int64_t>(std::time(nullptr)), jitter(random));
        if (outcome.next == ProductDownload::Next::Stop) return false;
        if (outcome.next == ProductDownload::Next::Done) {
            fetched.size = download.kept();
            fetched.announced = download.announced();
            if (sha256) fetched.sha256 = sha256->HexDigest();
            return true;
        }
        if (outcome.pauseMs > 0) Sleep(static_cast<DWORD>(outcome.pauseMs));
    }
}

}  // namespace

DWORD WINAPI InstallProduct(LPVOID parameter) {
    const int row = static_cast<int>(reinterpret_cast<uintptr_t>(parameter));
    // As shown: a name that code page 936 cannot write keeps every letter.
    const std::wstring friendlyName = productList->GetWideCell(row, kColumnFriendlyName);
    const Text exeName = productList->GetCell(row, kColumnExeName);
    // Such a row can never be installed; it keeps "下载中".
    if (friendlyName.empty() || exeName.empty()) return 0;

    const Text programFile = installDir + exeName;
    // Downloaded and checked before, kept while the program ran: only the
    // rename is left, and nothing is fetched again.
    if (std::unique_ptr<FinishedDownload> kept = keptDownloads.Take(row)) {
        PutInPlace(row, friendlyName, programFile, std::move(kept));
        return 0;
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
    const Text expectedSha256 = voucher.ExpectedSha256(catalogueText, exeName);
    FetchedProduct fetched;
    if (!voucher.MayDownload(expectedSha256) ||
        !FetchProduct(baseUrl + exeName, programFile, !expectedSha256.empty(), staged, folders, counted, fetched) ||
        !voucher.Accepts(expectedSha256, fetched.sha256, fetched.size, fetched.announced)) {
        download.reset();  // the partial download goes, and its record with it
        if (fetched.named) RemoveFileOlderThan(Widen(DirectoryPart(programFile) + ResumeRecordName(FileNamePart(programFile))), 0);
        if (fetched.folderRefused) {
            ShowFolderRefused(row);
        } else {
            if (fetched.diskFull)
                LogLine("product " + exeName + ": no room on the disk for " + programFile + " (" +
                        (fetched.needed > 0 ? std::to_string(fetched.needed) + " bytes needed, with a margin of " +
                                                  std::to_string(kDiskSpaceMargin)
                                            : "more than " + std::to_string(fetched.written) +
                                                  " bytes needed, its length not announced") +
                        ")");
            ShowDownloadFailed(row, fetched.lastStatus, fetched.diskFull);
        }
        return 0;
    }
    download->sha256 = expectedSha256;
    PutInPlace(row, friendlyName, programFile, std::move(download));
    return 0;
}
