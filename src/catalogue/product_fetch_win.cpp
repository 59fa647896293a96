#include "catalogue/product_fetch_win.h"

#include <windows.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/install_folder_win.h"
#include "catalogue/product_download.h"
#include "http/http_client.h"
#include "runtime/program_log_win.h"
#include "util/access_list_win.h"
#include "util/crypto_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/leftover_files_win.h"
#include "util/path.h"
#include "util/volume_win.h"

namespace {

constexpr int kDownloadTimeoutSeconds = 300;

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

}  // namespace

bool FetchProduct(const Text& url, const Text& installDir, const Text& programFile, bool withSha256,
                  StagedFile& staged, std::vector<HeldFolder>& folders, CountedDownload& counted,
                  FetchedProduct& fetched) {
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
            AppendToProgramLog("product " + leaf + ": going on from byte " + std::to_string(kept) + " of " +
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
                if (!head.why.empty()) AppendToProgramLog("product " + leaf + ": " + head.why);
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
