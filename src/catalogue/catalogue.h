// The product catalogue and the rules of the product rows, free of Win32:
// parsing listAll.html (already converted to CP936), the state texts and
// their transitions, the desktop shortcut's file name, the poll that turns a
// finished download into "已安装", and the digests of installed program files
// that turn a stale one into "有更新".
//
// The catalogue's lines are CR LF separated; a line's fields are separated
// by "----"; field 1 is the display name (friendlyName), field 2 the program
// file name (exeName), field 3 the product's SHA-256 when it has one (64
// lower-case hex digits), later fields are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/text.h"

// State texts of column 3, compared byte for byte.
extern const char kStateNotInstalled[];  // "未安装"
extern const char kStateInstalled[];     // "已安装"
extern const char kStateDownloading[];   // "下载中"
extern const char kStateNetworkError[];  // "网络错误"
// The program file is installed, but its SHA-256 is not the one its line
// names: "下载" replaces it.
extern const char kStateUpdateAvailable[];  // "有更新"
// The product did not fit on the disk of the install folder: said apart
// from "网络错误", since waiting or trying again does not mend it.
extern const char kStateDiskFull[];  // "磁盘空间不足"

// The two information texts of the download command.
extern const char kAlreadyInstalledMessage[];    // "已经安装,请通过桌面快捷方式启动"
extern const char kAlreadyDownloadingMessage[];  // "已经在下载了,请稍等"
// Another user of the PC may change the install folder and the program,
// run without elevation, cannot take it from them: shown in the row and in
// a message, nothing is installed.
extern const char kInstallFolderOthersMayChangeText[];  // "安装目录可被其他用户更改，请以管理员身份运行后再安装"

// What the server may make the catalogue and an install hold. Past a cap
// the answer fails like a lost connection (the HTTP client stops reading at
// the cap), or a line is no product.
//
// The catalogue names the vendor's products, a line of a few dozen bytes
// each: a megabyte holds over ten thousand of them, a hundred times what a
// real one needs, and the text and its rows then cost a few tens of MB.
constexpr size_t kMaxCatalogueBytes = size_t(1) << 20;
// The longest friendlyName and exeName of a usable line, in bytes: the
// longest name Windows allows for one file (255 UTF-16 units, and a CP936
// byte is at most one unit). A shortcut and a program file are named after
// them; a longer name could not be created.
constexpr size_t kMaxNameBytes = 255;
// A product is one program file, streamed to disk as it arrives (then renamed
// into place), so its size costs no memory. Products run to a few hundred MB;
// the cap keeps a server from filling the disk with one answer.
constexpr size_t kMaxProductBytes = size_t(2) << 30;
// The whole of one try of a product's download, on top of the 300 s per
// step: a product at its cap arrives within the hour over 5 Mbit/s; a server
// that sends a byte now and then cannot keep the row "下载中" for ever. A try
// cut off here is taken up where it stopped, at most kMaxProductTries in all
// (product_download.h).
constexpr int kProductDeadlineMs = 60 * 60 * 1000;

// The catalogue in the answer to its request, still in UTF-8: only a whole
// 200 answer within kMaxCatalogueBytes is one (an error page would fill the
// list with its markup as products). A byte-order mark is no part of the
// first product's name. Empty when there is no catalogue.
Bytes CatalogueFromAnswer(int status, const Bytes& body);

// A build made with a vendor key takes only the catalogue the vendor signed.
// statement is "/listAllsign.html" (catalogue_statement.h): true only when it
// parses, names the SHA-256 of exactly body, verify accepts its signature
// over its signed part, it has not expired at now (UTC seconds; nor does it
// expire absurdly far ahead), and its release is not below floor (the
// highest taken on this machine or by this user: the same catalogue comes
// at every start, an older one never again, and an expired one is a server
// that no longer vouches for it), nor past kMaxRelease or more than
// kMaxReleaseJump above a floor that is kept (util/signed_statement.h). Then *release is the statement's release;
// otherwise *whyNot says why, for the program's log. sha256Hex gives 64
// lower-case hex digits.
bool CatalogueSignedBy(const Bytes& body, const Bytes& statement, const std::function<Text(const Bytes&)>& sha256Hex,
                       const std::function<bool(const Bytes& message, const Bytes& signature)>& verify,
                       uint64_t floor, uint64_t now, uint64_t* release, Text* whyNot);

// The SHA-256 that the catalogue gives for the product exeName: the third
// field of the first usable line naming it, when that is 64 lower-case hex
// digits; empty otherwise. Catalogues made by the vendor's signing tool carry
// it on every line.
Text ProductSha256(const Text& catalogueText, const Text& exeName);

// What vouches for a product's bytes, chosen when the build is made
// (BuildProductVoucher): install, update, a resumed download and the stale
// check all ask it.
// - A build made with a vendor key takes a product only with the SHA-256 of
//   its line in the signed catalogue: a line without one is never installed.
// - A build without a key checks the line's SHA-256 when it has one; a line
//   without one installs a whole answer: the bytes kept must be exactly the
//   length first announced (when one was).
class ProductVoucher {
public:
    explicit ProductVoucher(bool digestRequired) : digestRequired_(digestRequired) {}
    // The SHA-256 the product must have, or empty when its line names none.
    Text ExpectedSha256(const Text& catalogueText, const Text& exeName) const {
        return ProductSha256(catalogueText, exeName);
    }
    // Whether a product whose line names expectedSha256 may be downloaded.
    bool MayDownload(const Text& expectedSha256) const { return !digestRequired_ || !expectedSha256.empty(); }
    // Whether the bytes downloaded may become the program: size bytes with the
    // SHA-256 actualSha256, against the length first announced (0: none was).
    bool Accepts(const Text& expectedSha256, const Text& actualSha256, uint64_t size, uint64_t announced) const;
    // Whether an installed program file with the SHA-256 installedSha256 is
    // out of date: only a line with a digest can tell.
    bool Stale(const Text& expectedSha256, const Text& installedSha256) const {
        return !expectedSha256.empty() && !installedSha256.empty() && installedSha256 != expectedSha256;
    }

private:
    bool digestRequired_;
};

// Columns of a product row.
constexpr int kColumnFriendlyName = 1;
constexpr int kColumnExeName = 2;
constexpr int kColumnState = 3;

struct CatalogueProduct {
    Text friendlyName;
    Text exeName;
    bool operator==(const CatalogueProduct& o) const {
        return friendlyName == o.friendlyName && exeName == o.exeName;
    }
};

// The fields of one line when it names a usable product. Unusable: empty, fewer
// than two fields, a friendlyName or exeName longer than kMaxNameBytes, or an
// exeName that names no single file inside the install directory (it would
// leave it, or holds a wildcard or another character that IsSafeRelativePath
// refuses). The friendlyName is kept whatever it holds:
// only the shortcut's file name made from it is cleaned. An empty exeName or
// friendlyName is kept (the row exists, it just can never be installed).
bool ParseCatalogueLine(const Text& line, CatalogueProduct& product);

// Every usable line of the catalogue, in order.
std::vector<CatalogueProduct> ParseCatalogue(const Text& catalogueText);

// The state a new row starts with.
inline const char* InitialState(bool programFilePresent) {
    return programFilePresent ? kStateInstalled : kStateNotInstalled;
}

// What the download command does for a row in the given state.
enum class DownloadDecision { Nothing, TellInstalled, TellDownloading, Start };
DownloadDecision DecideDownload(int selectedRow, const Text& state);

// The shortcut's file name inside the desktop folder: one component that
// always ends in ".lnk" (a dot in friendlyName does not stand in for it: a
// link without ".lnk" opens nothing, and "thesis.docx" would be the user's own
// file). Separators, control characters and < > : " | ? * become "_", as does
// a lead byte without a valid second byte; trailing dots and spaces are
// dropped; a device name (CON, NUL, COM1, ...) gets a "_" in front, and a
// name with nothing left becomes "_".
Text ShortcutFileName(const Text& friendlyName);
// The same rule over the code units of a wide text (UTF-16 on Windows), for a
// display name that code page 936 cannot write (the shell takes it straight
// from the catalogue's UTF-8): every letter stays, and only what no file
// name may hold becomes "_".
std::wstring ShortcutFileName(const std::wstring& friendlyName);

// A shell link file starts with its header size (0x4C) and the shell link
// class id. True when head, a file's first bytes, starts that way: only such
// a file may be replaced by a new shortcut.
constexpr size_t kShellLinkHeaderSize = 20;
bool IsShellLinkHeader(const Bytes& head);

// What the fill and the poll need from the product list and the disk.
class ProductRows {
public:
    virtual ~ProductRows() = default;
    // A row comes whole, with its state: the list never shows it without one.
    virtual int AddRow(const Text& friendlyName, const Text& exeName, const Text& state) = 0;
    virtual Text GetCell(int row, int column) = 0;
    virtual void SetCell(int row, int column, const Text& text) = 0;
    // True when path holds a program file that no other user of the PC could
    // have put there or changed: a product counts as installed only then. A
    // file merely present (planted, or inheriting a list that lets others
    // write it) reads "未安装", and "下载" replaces it.
    virtual bool ProgramFileInstalled(const Text& path) = 0;
};

// Adds a row per usable line with its initial state.
void FillRows(const Text& catalogueText, const Text& installDir, ProductRows& rows);

// The rows marked "下载中" that the poll looks at, so that a sweep costs the
// number of running downloads rather than the size of the catalogue.
//
// How it works: the window thread adds a row right after writing "下载中"
// into it, unless the row's program file is installed already (an update):
// that file says nothing about the download, and the download thread adds
// the row once the new file is in place. The catalogue thread's sweep takes a row out only after writing
// "已安装" into it. A download thread that fails takes its row out before it
// writes "网络错误": a new download of that row can only start after the row
// reads "网络错误", so its Add always comes after that removal. Wake lets a
// finished download end the poll's pause at once.
class DownloadWatch {
public:
    void Add(int row);
    void Remove(int row);
    std::vector<int> Rows() const;
    void Wake();
    // Pauses up to timeout; returns early when woken (a wake that came in
    // since the last pause counts).
    void Pause(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::set<int> rows;
    bool woken = false;
};

// One sweep: every watched row that still reads "下载中" and whose program
// file is now installed (ProgramFileInstalled) turns "已安装" and leaves the
// watch.
void PollSweep(DownloadWatch& watch, const Text& installDir, ProductRows& rows);

// The SHA-256 of an installed program file is kept between runs, so that an
// unchanged product is not read again at the next start. The record's name
// is the file's path; the record itself is the text
// "<volume> <index> <size> <lastWrite> <sha256>": the file's identity (its
// volume's serial number and its index on that volume), its size in bytes
// and its last-write time (in the platform's ticks) in decimal, then 64
// lower-case hex digits. The record says nothing about another file put
// under the same name (whatever its size and time, which anybody who may
// write the file can set), nor once the file's size or last-write time
// differ. A record of the earlier form without the identity says nothing.
struct RecordedFile {
    uint32_t volume = 0;
    uint64_t index = 0;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
};
Text DigestRecord(const RecordedFile& file, const Text& sha256);
// The SHA-256 that record keeps for exactly this file; empty when it is for
// another one, or is no record of exactly that form (records are read back
// from a place other programs can write).
Text DigestFromRecord(const Text& record, const RecordedFile& file);

// What the hashing thread learns about installed program files, on its way
// to the rows.
//
// How it works: the hashing thread takes a ticket for a row (Begin) before
// it reads the row's state, and posts what the file's digest says with it
// (Post). The window thread calls Forget before it marks a row "下载中": a
// result about the file that the download replaces is then dropped, whether
// it was posted already or is still being computed. The catalogue thread's
// poll takes the results (Take) and writes them into the rows
// (ApplyDigestResults), so that it stays the one thread that turns rows.
class DigestResults {
public:
    uint64_t Begin(int row);
    void Post(int row, uint64_t ticket, bool stale);
    void Forget(int row);
    // Each row's result (true: stale), once; in row order.
    std::vector<std::pair<int, bool>> Take();

private:
    std::mutex mutex;
    std::map<int, uint64_t> tickets;
    std::map<int, bool> known;
    uint64_t nextTicket = 1;
};

// The SHA-256 of the installed program file at path, as 64 lower-case hex
// digits; empty when there is none that ProgramFileInstalled would vouch
// for, or it cannot be read.
class InstalledDigests {
public:
    virtual ~InstalledDigests() = default;
    virtual Text Sha256Of(const Text& path) = 0;
};

// Rows 1 to rowCount, in order: each that reads "已安装" and whose line names
// a SHA-256 (voucher) has its program file's digest taken, and whether it is
// stale is posted to results; posted() follows every post. Rows in any other
// state, and lines without a digest, are left alone.
void CheckInstalledDigests(int rowCount, const Text& catalogueText, const Text& installDir,
                           const ProductVoucher& voucher, ProductRows& rows, InstalledDigests& digests,
                           DigestResults& results, const std::function<void()>& posted);

// The poll's share: a row that reads "已安装" or "有更新" takes what its
// file's digest says ("有更新" when stale, "已安装" when not). Any other state
// means the row has moved on since, and keeps its text.
void ApplyDigestResults(DigestResults& results, ProductRows& rows);

// The rows 1 to rowCount that read "有更新", in order.
std::vector<int> StaleRows(int rowCount, ProductRows& rows);
