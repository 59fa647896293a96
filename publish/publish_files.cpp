/*
 * Splits a build into pieces named by the MD5 digest of their bytes, writes them with the list,
 * optional statement text, optional release note and version files into a folder, and reads back,
 * removes or prunes such a publication. LayOutUpdate builds a PublishedUpdate in memory,
 * UploadOrder fixes the order files go out, and WritePublishedUpdate writes them in that order
 * through WriteFileReplacing, which writes a temporary file and renames it over the target.
 * ReadPublishedUpdate checks every piece against its name, and the joined pieces against the
 * version digest, before handing anything back. Removal works from the fixed file names plus the
 * lines of the list found on disk.
 */
#include "publish_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "update/piece_name.h"
#include "update/update_check.h"
#include "util/md5.h"

namespace fs = std::filesystem;

bool ReadFileBytes(const std::string& path, Bytes& content) {
    // A folder opens as a file, and the end it seeks to on some file
    // systems is no length: only a regular file (or a link to one) is read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    // Opened at the end, so the position read here is the file's length.
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    Bytes data(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(&data[0], size);
    // A file that shrank since its length was read fails instead of yielding zero padding.
    if (in.gcount() != size) return false;
    // On any failure content is left as it was.
    content.swap(data);
    return true;
}

bool ReadFileBytesUpTo(const std::string& path, size_t maxBytes, Bytes& content, bool* tooLarge) {
    std::error_code ec;
    // When file_size fails it sets ec, so the cap is skipped and ReadFileBytes decides; tooLarge
    // is only ever set, never cleared.
    if (std::filesystem::file_size(path, ec) > maxBytes && !ec) {
        if (tooLarge) *tooLarge = true;
        return false;
    }
    return ReadFileBytes(path, content);
}

TextList PlainFileNames(const std::string& folder) {
    TextList names;
    std::error_code ec;
    // An unreadable folder leaves the loop with no entries and an empty list.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Links are skipped here even when they point at regular files.
        if (entry.is_regular_file() && !entry.is_symlink()) names.push_back(entry.path().filename().string());
    }
    return names;
}

bool WriteFileReplacing(const std::string& path, const Bytes& content, std::string& error) {
    // The temporary file sits beside the target, so the rename below stays in one folder.
    const std::string temp = path + ".tmp-publish";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        // Checked after flush, so a failed open, write or flush all land here.
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            error = "cannot write " + path;
            return false;
        }
    }
    std::error_code ec;
    // The rename replaces an existing file at path, so readers see the old content or the new,
    // never a partial write.
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "cannot rename into " + path;
        return false;
    }
    return true;
}

bool LayOutUpdate(const Bytes& exe, size_t pieceSize, const Text& prefixIn, PublishedUpdate& out,
                  std::string& error) {
    if (exe.empty()) {
        error = "the executable is empty";
        return false;
    }
    if (pieceSize == 0) {
        error = "the piece size must be at least 1";
        return false;
    }
    // Trailing slashes go, so "/files/" becomes "/files" and "/" becomes empty, giving lines like
    // "/<digest>.bin".
    Text prefix = prefixIn;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // The program refuses a list with a line that names no piece; a prefix
    // it would refuse is caught here instead of at every user's PC. Every
    // line is the prefix, "/" and a piece name, so one line stands for all.
    if (!IsSafeListLine(prefix + "/" + Md5Hex(exe) + ".bin")) {
        error = "the prefix must be empty or a path like /files";
        return false;
    }
    out = PublishedUpdate();
    // The version text is the digest of the whole executable, which ReadPublishedUpdate compares
    // against the joined pieces.
    out.versionText = Md5Hex(exe);
    // For a 10-byte executable and pieceSize 4, pieces start at 0, 4 and 8 with lengths 4, 4 and
    // 2.
    for (size_t at = 0; at < exe.size(); at += pieceSize) {
        PublishedPiece piece;
        piece.content = exe.substr(at, pieceSize);
        piece.listLine = prefix + "/" + Md5Hex(piece.content) + ".bin";
        // Every line, the last included, ends in CRLF, which ReadPublishedUpdate requires of the
        // list.
        out.listText += piece.listLine + "\r\n";
        out.pieces.push_back(std::move(piece));
    }
    return true;
}

TextList UploadOrder(const PublishedUpdate& update, bool signed_, bool releaseNote) {
    TextList order;
    std::set<Text> listed;
    for (const PublishedPiece& piece : update.pieces) {
        // Pieces with equal content share one line and are uploaded once; substr(1) drops the
        // leading "/" to give a path relative to the folder.
        if (listed.insert(piece.listLine).second) order.push_back(piece.listLine.substr(1));
    }
    order.push_back("launcherlist.html");
    if (signed_) order.push_back("launchersign.html");
    if (releaseNote) order.push_back("launcherrelease.txt");
    // The version file goes last, after every file it refers to.
    order.push_back("launcherversion.html");
    return order;
}

bool WritePublishedUpdate(const std::string& dir, const PublishedUpdate& update, std::string& error,
                          const Text& statementText, const Text& releaseNote) {
    // Keyed by path relative to dir; for duplicate pieces emplace keeps the first, whose bytes are
    // the same.
    std::map<Text, const Bytes*> contents = {{"launcherlist.html", &update.listText},
                                             {"launchersign.html", &statementText},
                                             {"launcherrelease.txt", &releaseNote},
                                             {"launcherversion.html", &update.versionText}};
    for (const PublishedPiece& piece : update.pieces) contents.emplace(piece.listLine.substr(1), &piece.content);
    for (const Text& relative : UploadOrder(update, !statementText.empty(), !releaseNote.empty())) {
        const fs::path path = fs::path(dir) / relative;
        std::error_code ec;
        // A piece line such as "/files/x.bin" needs its folders made before the write.
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            error = "cannot create " + path.parent_path().string();
            return false;
        }
        // Every name UploadOrder yields is a key of contents, so at() finds each one.
        if (!WriteFileReplacing(path.string(), *contents.at(relative), error)) return false;
    }
    return true;
}

namespace {

// Caps for reading a publication back: far above any build DAdude ships.
constexpr size_t kMaxVersionFileBytes = 64;
constexpr size_t kMaxReadListBytes = 8 * 1024 * 1024;
constexpr size_t kMaxPieceBytes = 256 * 1024 * 1024;

// Fixed names removed by RemovePublishedUpdate, whatever the list says.
const char* const kPublicationFiles[] = {"launcherversion.html", "launchersign.html", "launcherrelease.txt",
                                         "launcherlist.html"};

// The list's lines that name a piece, each once.
std::set<Text> ListedPieces(const Text& list) {
    std::set<Text> lines;
    for (const Text& line : SplitText(list, "\r\n")) {
        if (IsSafeListLine(line)) lines.insert(line);
    }
    return lines;
}

}  // namespace

bool ReadPublishedUpdate(const std::string& dir, PublishedUpdate& update, Bytes& build, std::string& error) {
    PublishedUpdate read;
    const std::string versionPath = (fs::path(dir) / "launcherversion.html").string();
    const std::string listPath = (fs::path(dir) / "launcherlist.html").string();
    if (!ReadFileBytesUpTo(versionPath, kMaxVersionFileBytes, read.versionText, nullptr) ||
        read.versionText.size() != 32 || read.versionText.find_first_not_of("0123456789abcdef") != Text::npos) {
        error = versionPath + " is missing or no version file";
        return false;
    }
    if (!ReadFileBytesUpTo(listPath, kMaxReadListBytes, read.listText, nullptr) || read.listText.empty() ||
        read.listText.size() < 2 || read.listText.compare(read.listText.size() - 2, 2, "\r\n") != 0) {
        error = listPath + " is missing or no update list";
        return false;
    }
    Bytes joined;
    for (const Text& line : SplitText(read.listText, "\r\n")) {
        PublishedPiece piece;
        piece.listLine = line;
        const std::string path = dir + line;
        if (!IsSafeListLine(line)) {
            error = listPath + " has a line that names no piece: " + line;
            return false;
        }
        if (!ReadFileBytesUpTo(path, kMaxPieceBytes, piece.content, nullptr) ||
            Md5Hex(piece.content) != ExpectedDigestOfLine(line)) {
            error = path + " is missing or is not the piece its name says";
            return false;
        }
        joined += piece.content;
        read.pieces.push_back(std::move(piece));
    }
    if (Md5Hex(joined) != read.versionText) {
        error = "the pieces in " + dir + " do not join to the build " + read.versionText;
        return false;
    }
    // update and build change only when every check has passed.
    update = std::move(read);
    build.swap(joined);
    return true;
}

bool RemovePublishedUpdate(const std::string& dir, std::string& error) {
    std::error_code ec;
    // A folder that is already gone counts as removed.
    if (!fs::exists(dir, ec)) return true;
    Bytes list;
    // The list is read before the files go, since it is one of them; if it can't be read, only the
    // fixed files are removed.
    ReadFileBytesUpTo((fs::path(dir) / "launcherlist.html").string(), kMaxReadListBytes, list, nullptr);
    std::set<fs::path> folders;
    bool ok = true;
    for (const char* name : kPublicationFiles) {
        const fs::path path = fs::path(dir) / name;
        // Removing a file that does not exist sets no error, so absent files don't fail the call.
        fs::remove(path, ec);
        if (ec) ok = false;
    }
    for (const Text& line : ListedPieces(list)) {
        const fs::path path = fs::path(dir) / line.substr(1);
        fs::remove(path, ec);
        if (ec) ok = false;
        // The line's own folders, below dir and never above it.
        for (fs::path folder = fs::path(line.substr(1)).parent_path(); !folder.empty();
             folder = folder.parent_path()) {
            // For "/files/a/x.bin" this adds dir/files/a and dir/files.
            folders.insert(fs::path(dir) / folder);
        }
    }
    // The deepest folders first: each goes only when nothing is left in it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (fs::is_empty(*it, ec)) fs::remove(*it, ec);
    }
    if (fs::is_empty(dir, ec)) fs::remove(dir, ec);
    // Anything left in dir, or a file that failed to go, makes the call fail.
    if (!ok || fs::exists(dir, ec)) {
        error = dir + " keeps files the tool did not write there, or that could not be removed";
        return false;
    }
    return true;
}

void RemoveUnlistedPieces(const std::string& dir, const Text& oldList, const Text& newList) {
    // Pieces still named in the new list stay; removal errors are ignored.
    const std::set<Text> kept = ListedPieces(newList);
    for (const Text& line : ListedPieces(oldList)) {
        if (kept.count(line)) continue;
        std::error_code ec;
        fs::remove(fs::path(dir) / line.substr(1), ec);
    }
}

bool IsPublishChannel(const Text& name) {
    // A channel is 1 to 32 characters, each a lowercase letter, digit or hyphen.
    if (name.empty() || name.size() > 32) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}
