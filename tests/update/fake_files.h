// An in-memory file system double for the update tests: files by exact path,
// directories, the running executable's image (which Windows lets be
// renamed but not deleted or overwritten), read-only files (renamed with
// their attribute, but neither deleted nor overwritten until made writable),
// and operations that can be made to fail one at a time.
#pragma once

#include <map>
#include <set>
#include <string>

#include "util/text.h"

struct FakeFile {
    Bytes content;
    bool runningImage = false;
    bool readOnly = false;
    // The size the file claims to have when it is bigger than content (a
    // sparse file of gigabytes); 0: the content's size. Such a file must
    // never be read whole.
    unsigned long long claimedSize = 0;
    unsigned long long Size() const { return claimedSize ? claimedSize : content.size(); }
};

struct FakeFiles {
    std::map<Text, FakeFile> files;
    std::set<Text> directories;
    // "op path" entries that fail: "write P", "delete P", "rename P", "copy P"
    // (P: the source for rename, replacing rename and copy), "start P".
    std::set<std::string> failing;
    // Paths whose write reports success but keeps only half the content.
    std::set<Text> shortWrites;
    // Paths whose copy writes half the target and then fails.
    std::set<Text> partialCopies;

    bool Fails(const std::string& op, const Text& path) const { return failing.count(op + " " + path) > 0; }

    bool Exists(const Text& path) const { return files.count(path) > 0 || directories.count(path) > 0; }
    Bytes ContentOf(const Text& path) const {
        const auto it = files.find(path);
        return it == files.end() ? Bytes() : it->second.content;
    }

    bool Write(const Text& path, const Bytes& content) {
        if (directories.count(path)) return false;
        auto it = files.find(path);
        if (it != files.end() && (it->second.runningImage || it->second.readOnly)) return false;
        if (Fails("write", path)) {
            files[path] = FakeFile{content.substr(0, content.size() / 2)};  // a full disk mid-write
            return false;
        }
        files[path] = FakeFile{shortWrites.count(path) ? content.substr(0, content.size() / 2) : content};
        return true;
    }
    // The files directly in dir, which is given without a trailing "/".
    TextList List(const Text& dir) const {
        TextList names;
        const Text prefix = dir + "/";
        for (const auto& [path, file] : files) {
            if (path.compare(0, prefix.size(), prefix) != 0) continue;
            const Text name = path.substr(prefix.size());
            if (name.find_first_of("/\\") == Text::npos) names.push_back(name);
        }
        return names;
    }
    bool Read(const Text& path, Bytes& content) const {
        const auto it = files.find(path);
        if (it == files.end()) return false;
        content = it->second.content;
        return true;
    }
    bool Delete(const Text& path) {
        const auto it = files.find(path);
        if (it == files.end() || it->second.runningImage || it->second.readOnly || Fails("delete", path)) return false;
        files.erase(it);
        return true;
    }
    bool MakeWritable(const Text& path) {
        const auto it = files.find(path);
        if (it == files.end()) return false;  // a directory or nothing
        it->second.readOnly = false;
        return true;
    }
    bool Rename(const Text& from, const Text& to) {
        const auto it = files.find(from);
        if (it == files.end() || Exists(to) || Fails("rename", from)) return false;
        files[to] = it->second;
        files.erase(from);
        return true;
    }
    // A rename that takes the place of a file already under to (never of a
    // directory, a running image or a read-only file).
    bool Replace(const Text& from, const Text& to) {
        const auto it = files.find(from);
        if (it == files.end() || directories.count(to) || Fails("rename", from)) return false;
        const auto target = files.find(to);
        if (target != files.end() && (target->second.runningImage || target->second.readOnly)) return false;
        const FakeFile moved = it->second;
        files.erase(it);
        files[to] = moved;
        return true;
    }
    bool Copy(const Text& from, const Text& to) {
        const auto it = files.find(from);
        if (it == files.end() || directories.count(to)) return false;
        const auto target = files.find(to);
        if (target != files.end() && (target->second.runningImage || target->second.readOnly)) return false;
        if (Fails("copy", from)) return false;
        if (partialCopies.count(from)) {
            files[to] = FakeFile{it->second.content.substr(0, it->second.content.size() / 2)};
            return false;
        }
        files[to] = FakeFile{it->second.content};
        return true;
    }
};
