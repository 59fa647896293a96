#include "publish_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "update/piece_name.h"
#include "util/md5.h"

namespace fs = std::filesystem;

bool ReadFileBytes(const std::string& path, Bytes& content) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    Bytes data(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(&data[0], size);
    if (in.gcount() != size) return false;
    content.swap(data);
    return true;
}

bool ReadFileBytesUpTo(const std::string& path, size_t maxBytes, Bytes& content, bool* tooLarge) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > maxBytes && !ec) {
        if (tooLarge) *tooLarge = true;
        return false;
    }
    return ReadFileBytes(path, content);
}

TextList PlainFileNames(const std::string& folder) {
    TextList names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file() && !entry.is_symlink()) names.push_back(entry.path().filename().string());
    }
    return names;
}

bool WriteFileReplacing(const std::string& path, const Bytes& content, std::string& error) {
    const std::string temp = path + ".tmp-publish";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            error = "cannot write " + path;
            return false;
        }
    }
    std::error_code ec;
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
    out.versionText = Md5Hex(exe);
    for (size_t at = 0; at < exe.size(); at += pieceSize) {
        PublishedPiece piece;
        piece.content = exe.substr(at, pieceSize);
        piece.listLine = prefix + "/" + Md5Hex(piece.content) + ".bin";
        out.listText += piece.listLine + "\r\n";
        out.pieces.push_back(std::move(piece));
    }
    return true;
}

TextList UploadOrder(const PublishedUpdate& update, bool signed_) {
    TextList order;
    std::set<Text> listed;
    for (const PublishedPiece& piece : update.pieces) {
        if (listed.insert(piece.listLine).second) order.push_back(piece.listLine.substr(1));
    }
    order.push_back("launcherlist.html");
    if (signed_) order.push_back("launchersign.html");
    order.push_back("launcherversion.html");
    return order;
}

bool WritePublishedUpdate(const std::string& dir, const PublishedUpdate& update, std::string& error,
                          const Text& statementText) {
    std::map<Text, const Bytes*> contents = {{"launcherlist.html", &update.listText},
                                             {"launchersign.html", &statementText},
                                             {"launcherversion.html", &update.versionText}};
    for (const PublishedPiece& piece : update.pieces) contents.emplace(piece.listLine.substr(1), &piece.content);
    for (const Text& relative : UploadOrder(update, !statementText.empty())) {
        const fs::path path = fs::path(dir) / relative;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            error = "cannot create " + path.parent_path().string();
            return false;
        }
        if (!WriteFileReplacing(path.string(), *contents.at(relative), error)) return false;
    }
    return true;
}
