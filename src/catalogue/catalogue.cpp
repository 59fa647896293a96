/*
 * Turns the server's catalogue into product rows and keeps their state column current.
 * CatalogueFromAnswer trims the HTTP body, and CatalogueSignedBy checks that body against a signed
 * statement. ParseCatalogue and FillRows then turn "----"-separated lines into rows whose state
 * cell holds one of the state strings below. DownloadWatch with PollSweep moves downloading rows
 * to installed once their file exists. CheckInstalledDigests hands per-row stale verdicts through
 * DigestResults by ticket, and ApplyDigestResults writes them. Both DownloadWatch and
 * DigestResults guard their contents with a mutex, so a worker thread and the rows' thread may
 * share them.
 */
#include "catalogue/catalogue.h"

#include <cstring>
#include <string>

#include "catalogue/catalogue_statement.h"
#include "util/ascii.h"
#include "util/path.h"

// The state cell holds these strings themselves, and every state test below compares cell text
// with them.
const char kStateNotInstalled[] = "未安装";
const char kStateInstalled[] = "已安装";
const char kStateDownloading[] = "下载中";
const char kStateNetworkError[] = "网络错误";
const char kStateUpdateAvailable[] = "有更新";
const char kStateDiskFull[] = "磁盘空间不足";
const char kAlreadyInstalledMessage[] = "已经安装,请通过桌面快捷方式启动";
const char kAlreadyDownloadingMessage[] = "已经在下载了,请稍等";
const char kInstallFolderOthersMayChangeText[] = "安装目录可被其他用户更改，请以管理员身份运行后再安装";

namespace {

// Windows takes these names for devices whatever follows the first dot, in
// any letter case and with trailing spaces before the dot.
bool IsDeviceName(const Text& name) {
    // Example: "com1 .txt" gives "com1 " before the dot, then "com1", then "COM1", which is a
    // device. Only a single digit is matched, so "COM10" (five characters) is not.
    Text base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = AsciiUpper(base);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

// True when a component of path (between "\\" and "/" separators, a
// double-byte character's second byte being no separator) is a device name.
bool NamesADevice(const Text& path) {
    Text component;
    // The loop runs one step past the end so the last component is checked too. Empty components,
    // as in "a\\\\b", are checked as empty names, which never match.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (IsDeviceName(component)) return true;
            component.clear();
            continue;
        }
        component += path[i];
        // A lead byte takes its second byte with it, so a second byte of 0x5C is never read as a
        // backslash separator.
        if (IsLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) component += path[++i];
    }
    return false;
}

// The program file name comes from the server: it must name one file inside
// the install directory, and no device in any of its components (CON, NUL,
// COM1.exe, "con .exe": Windows would write the product to the device). An
// empty name cannot leave anything, so it passes here. Control characters
// make a name useless as a file name (creating it fails later) but lead
// nowhere, so they do not cost the row: a catalogue with bare LF line ends
// stays one long row.
bool IsSafeProgramName(const Text& name) {
    if (name.empty()) return true;
    // Only the copy given to IsSafeRelativePath has its control characters replaced; NamesADevice
    // still sees the name as received.
    Text visible = name;
    for (char& c : visible)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';  // never a second byte in CP936
    return IsSafeRelativePath(visible) && !NamesADevice(name);
}

// Stands in for every character a shortcut's file name cannot hold.
constexpr char kNameReplacement = '_';

bool IsForbiddenInFileName(unsigned char c) {
    return c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;  // c is never the NUL here
}

const unsigned char kShellLinkHeader[kShellLinkHeaderSize] = {
    0x4C, 0x00, 0x00, 0x00,                          // header size
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,  // class id 00021401-0000-0000-C000-000000000046
    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46,
};

bool IsLowerHexDigest(const Text& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

Bytes CatalogueFromAnswer(int status, const Bytes& body) {
    // Any status other than 200 or an oversized body yields empty bytes. A leading UTF-8 byte
    // order mark is dropped.
    if (status != 200 || body.size() > kMaxCatalogueBytes) return Bytes();
    return body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? body.substr(3) : body;
}

bool ParseCatalogueLine(const Text& line, CatalogueProduct& product) {
    if (line.empty()) return false;
    // Field 0 is the display name and field 1 the program name. Any later fields, such as the
    // digest read by ProductSha256, are ignored here, and a line with no "----" is refused.
    const TextList fields = SplitText(line, "----");
    if (fields.size() < 2) return false;
    if (fields[0].size() > kMaxNameBytes || fields[1].size() > kMaxNameBytes) return false;
    // The display name is shown as it stands; only the shortcut's file name
    // made from it is cleaned (ShortcutFileName).
    if (!IsSafeProgramName(fields[1])) return false;
    product.friendlyName = fields[0];
    product.exeName = fields[1];
    return true;
}

std::vector<CatalogueProduct> ParseCatalogue(const Text& catalogueText) {
    std::vector<CatalogueProduct> products;
    // Lines that fail to parse are skipped without notice, and the others keep their catalogue
    // order.
    for (const Text& line : SplitText(catalogueText, "\r\n")) {
        CatalogueProduct product;
        if (ParseCatalogueLine(line, product)) products.push_back(std::move(product));
    }
    return products;
}

bool CatalogueSignedBy(const Bytes& body, const Bytes& statement, const std::function<Text(const Bytes&)>& sha256Hex,
                       const std::function<bool(const Bytes& message, const Bytes& signature)>& verify,
                       uint64_t floor, uint64_t now, uint64_t* release, Text* whyNot) {
    // whyNot is written only on refusal, and release only on success.
    const auto refuse = [whyNot](const Text& why) {
        *whyNot = why;
        return false;
    };
    const auto decimal = [](uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); };
    CatalogueStatement named;
    Bytes signedPart, signature;
    if (!ParseCatalogueStatement(statement, named, signedPart, signature)) {
        return refuse("no catalogue statement in the form this build reads");
    }
    const Text actual = sha256Hex(body);
    // The statement's signature covers signedPart, and the digest named inside it must equal the
    // body's. A body whose hash has the wrong length is refused before any comparison.
    if (actual.size() != 64 || actual != named.catalogueSha256 || !verify(signedPart, signature)) {
        return refuse("the catalogue is not the one the vendor signed");
    }
    switch (FreshnessAt(named.expires, now)) {
    case Freshness::Expired: return refuse("the catalogue statement expired at " + decimal(named.expires));
    case Freshness::TooFarAhead:
        return refuse("the catalogue statement expires too far ahead (" + decimal(named.expires) + ")");
    case Freshness::Current: break;
    }
    // A release equal to the floor passes here, and StepOverFloor then judges how far above the
    // floor the number lies.
    if (named.release < floor) {
        return refuse("signed catalogue release " + decimal(named.release) + " is below the floor " + decimal(floor));
    }
    // Taken, such a number would raise the floor above every catalogue the
    // vendor will sign later.
    const ReleaseStep step = StepOverFloor(named.release, floor);
    if (step != ReleaseStep::Believable) {
        return refuse("signed catalogue " + ReleaseStepProblem(step, named.release, floor));
    }
    *release = named.release;
    return true;
}

// The first line with a matching program name decides. Its third field is returned only when it is
// 64 lowercase hex digits; otherwise the result is empty, even if a later line for the same name
// carries a digest.
Text ProductSha256(const Text& catalogueText, const Text& exeName) {
    for (const Text& line : SplitText(catalogueText, "\r\n")) {
        CatalogueProduct product;
        if (!ParseCatalogueLine(line, product) || product.exeName != exeName) continue;
        const TextList fields = SplitText(line, "----");
        return fields.size() >= 3 && IsLowerHexDigest(fields[2]) ? fields[2] : Text();
    }
    return Text();
}

bool ProductVoucher::Accepts(const Text& expectedSha256, const Text& actualSha256, uint64_t size,
                             uint64_t announced) const {
    // A zero-byte file is never accepted. With no expected digest, an announced size of 0 lets any
    // size pass; otherwise sizes must match exactly, so announced 1000 with 999 received is
    // refused.
    if (size == 0 || !MayDownload(expectedSha256)) return false;
    if (!expectedSha256.empty()) return actualSha256 == expectedSha256;
    return announced == 0 || size == announced;
}

DownloadDecision DecideDownload(int selectedRow, const Text& state) {
    // Rows count from 1, so 0 or below means no selection. Every state other than installed or
    // downloading, including network error and update available, starts a download.
    if (selectedRow <= 0) return DownloadDecision::Nothing;
    if (state == kStateInstalled) return DownloadDecision::TellInstalled;
    if (state == kStateDownloading) return DownloadDecision::TellDownloading;
    return DownloadDecision::Start;
}

Text ShortcutFileName(const Text& friendlyName) {
    // Example: "a<b" gives "a_b.lnk", "..." trims to empty and gives "_.lnk", and "con." trims to
    // "con", which is a device name and gives "_con.lnk".
    const Text name = TextFromBytes(friendlyName);
    Text clean;
    clean.reserve(name.size() + 5);
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsLeadByte(c)) {
            // A lead byte without its second byte would hide the byte after
            // it from this loop, though Windows reads that byte on its own.
            if (i + 1 < name.size() && IsTrailByte(static_cast<unsigned char>(name[i + 1]))) {
                clean += name[i];
                clean += name[++i];
            } else {
                clean += kNameReplacement;
            }
            continue;
        }
        clean += IsForbiddenInFileName(c) ? kNameReplacement : name[i];
    }
    // Windows drops trailing dots and spaces; no second byte is either.
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
    if (clean.empty()) return Text(1, kNameReplacement) + ".lnk";
    // The leading underscore makes the base "_CON", which no longer matches a device name.
    if (IsDeviceName(clean)) clean.insert(clean.begin(), kNameReplacement);
    return clean + ".lnk";
}

std::wstring ShortcutFileName(const std::wstring& friendlyName) {
    // Everything from the first embedded NUL on is dropped.
    const std::wstring name = friendlyName.substr(0, friendlyName.find(L'\0'));
    std::wstring clean;
    clean.reserve(name.size() + 5);
    for (const wchar_t c : name) {
        // Only ASCII units are tested against the forbidden set; every other unit is kept as it
        // is.
        const bool ascii = static_cast<unsigned long>(c) < 0x80;
        clean += ascii && IsForbiddenInFileName(static_cast<unsigned char>(c)) ? wchar_t(kNameReplacement) : c;
    }
    // Windows drops trailing dots and spaces.
    while (!clean.empty() && (clean.back() == L'.' || clean.back() == L' ')) clean.pop_back();
    if (clean.empty()) return L"_.lnk";
    // Device names are ASCII: any other unit stands in as a byte that none holds.
    Text ascii;
    // 0x7F appears in no device name, so L"CON" followed by a non-ASCII unit becomes "CON\x7F" and
    // is not taken for a device.
    for (const wchar_t c : clean) ascii += static_cast<unsigned long>(c) < 0x80 ? static_cast<char>(c) : '\x7F';
    if (IsDeviceName(ascii)) clean.insert(clean.begin(), wchar_t(kNameReplacement));
    return clean + L".lnk";
}

bool IsShellLinkHeader(const Bytes& head) {
    // Input shorter than the header is refused; otherwise its first bytes must equal the table
    // exactly.
    return head.size() >= kShellLinkHeaderSize && head.compare(0, kShellLinkHeaderSize,
                                                               reinterpret_cast<const char*>(kShellLinkHeader),
                                                               kShellLinkHeaderSize) == 0;
}

// installDir and the program name are joined with no separator added. Rows are appended in
// catalogue order, each starting from whether its program file exists.
void FillRows(const Text& catalogueText, const Text& installDir, ProductRows& rows) {
    for (const CatalogueProduct& product : ParseCatalogue(catalogueText)) {
        rows.AddRow(product.friendlyName, product.exeName,
                    InitialState(rows.ProgramFileInstalled(installDir + product.exeName)));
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

// The row numbers are copied while the lock is held, so PollSweep can call Remove during its loop
// without locking the mutex twice.
std::vector<int> DownloadWatch::Rows() const {
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<int>(rows.begin(), rows.end());
}

// woken is set under the lock before notifying, so a Pause about to wait still sees it. A Wake
// with no waiter is kept until the next Pause.
void DownloadWatch::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    changed.notify_all();
}

// Pause returns on a wake or on timeout and clears woken either way, so one Wake ends at most one
// Pause.
void DownloadWatch::Pause(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [this] { return woken; });
    woken = false;
}

void PollSweep(DownloadWatch& watch, const Text& installDir, ProductRows& rows) {
    for (const int row : watch.Rows()) {
        // A row stays watched until it is still downloading and its file exists; only then does it
        // turn installed and leave the watch.
        if (rows.GetCell(row, kColumnState) != kStateDownloading) continue;
        if (!rows.ProgramFileInstalled(installDir + rows.GetCell(row, kColumnExeName))) continue;
        rows.SetCell(row, kColumnState, kStateInstalled);
        watch.Remove(row);
    }
}

// Example: volume 1, index 2, size 3, write time 4 and digest d give "1 2 3 4 d".
Text DigestRecord(const RecordedFile& file, const Text& sha256) {
    Text record;
    for (const uint64_t number : {uint64_t(file.volume), file.index, file.size, file.lastWrite}) {
        record += std::to_string(static_cast<unsigned long long>(number)) + " ";
    }
    return record + sha256;
}

// Each number must be canonical decimal and equal the file's current value. A changed size or
// write time returns empty, so the digest is worked out again.
Text DigestFromRecord(const Text& record, const RecordedFile& file) {
    const uint64_t expected[] = {file.volume, file.index, file.size, file.lastWrite};
    size_t at = 0;
    for (const uint64_t number : expected) {
        const size_t blank = record.find(' ', at);
        uint64_t recorded = 0;
        if (blank == Text::npos || !ParseCanonicalDecimal(record.substr(at, blank - at), recorded) ||
            recorded != number) {
            return Text();
        }
        at = blank + 1;
    }
    const Text sha256 = record.substr(at);
    return IsLowerHexDigest(sha256) ? sha256 : Text();
}

// Each Begin replaces the row's ticket. Example: Begin(3) returns 5, then 6, and a later Post(3,
// 5, ...) is dropped.
uint64_t DigestResults::Begin(int row) {
    std::lock_guard<std::mutex> lock(mutex);
    tickets[row] = nextTicket;
    return nextTicket++;
}

void DigestResults::Post(int row, uint64_t ticket, bool stale) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = tickets.find(row);
    if (it == tickets.end() || it->second != ticket) return;
    tickets.erase(it);
    // Only the latest verdict per row is kept, until Take collects it.
    known[row] = stale;
}

void DigestResults::Forget(int row) {
    std::lock_guard<std::mutex> lock(mutex);
    tickets.erase(row);
    known.erase(row);
}

std::vector<std::pair<int, bool>> DigestResults::Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<int, bool>> taken(known.begin(), known.end());
    known.clear();
    return taken;
}

void CheckInstalledDigests(int rowCount, const Text& catalogueText, const Text& installDir,
                           const ProductVoucher& voucher, ProductRows& rows, InstalledDigests& digests,
                           DigestResults& results, const std::function<void()>& posted) {
    // Begin runs for every row before the state test, which voids any ticket still outstanding for
    // a row that is no longer installed.
    for (int row = 1; row <= rowCount; ++row) {
        const uint64_t ticket = results.Begin(row);
        if (rows.GetCell(row, kColumnState) != kStateInstalled) continue;
        const Text exeName = rows.GetCell(row, kColumnExeName);
        const Text expected = voucher.ExpectedSha256(catalogueText, exeName);
        const Text installed = expected.empty() ? Text() : digests.Sha256Of(installDir + exeName);
        if (installed.empty()) continue;  // its ticket is never posted
        results.Post(row, ticket, voucher.Stale(expected, installed));
        // posted is called after each accepted verdict so the rows' side can call
        // ApplyDigestResults.
        posted();
    }
}

void ApplyDigestResults(DigestResults& results, ProductRows& rows) {
    // A verdict is used only while the row is still installed or marked for update, so a row that
    // started downloading meanwhile keeps its state.
    for (const auto& result : results.Take()) {
        const Text state = rows.GetCell(result.first, kColumnState);
        if (state != kStateInstalled && state != kStateUpdateAvailable) continue;
        const char* now = result.second ? kStateUpdateAvailable : kStateInstalled;
        if (state != now) rows.SetCell(result.first, kColumnState, now);
    }
}

// Rows are returned in ascending order.
std::vector<int> StaleRows(int rowCount, ProductRows& rows) {
    std::vector<int> stale;
    for (int row = 1; row <= rowCount; ++row)
        if (rows.GetCell(row, kColumnState) == kStateUpdateAvailable) stale.push_back(row);
    return stale;
}
