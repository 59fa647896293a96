// Checks that the file tests share: a file's bytes, the running user's SID
// as text, a descriptor from its text, and setting and reading back a
// folder's access list.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/handle_win.h"
#include "util/text.h"

// A name that code page 936 cannot write: its narrowed text ("?" for each
// lost letter) names nothing.
inline const std::wstring kNotCp936 = L"Zo\u00EB \uD55C\uAD6D\uC5B4";

inline Bytes Read(const Text& path) {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(Widen(path), b)) << path;
    return b;
}

inline Text SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return "?";
    const Text out = Narrow(text);
    LocalFree(text);
    return out;
}

// The running user's SID, read here without the code under test.
inline Text RunningUserSidText() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Text();
    KernelHandle token(raw);
    std::vector<char> buffer(256);
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
        return Text();
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

inline PSECURITY_DESCRIPTOR Descriptor(const Text& text) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(text).c_str(), SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return sd;
}

// The list goes on a folder through its held handle, and only where others
// may remove the folder: a list that keeps them out already may deny more,
// and stays. Wine reads a folder's list back from its Unix mode (everyone's
// rights from its "other" bits), which shows both.
inline bool SetList(const Text& folder, const Text& list) {
    PSECURITY_DESCRIPTOR sd = Descriptor(list);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    FileHandle handle(CreateFileW(Widen(folder).c_str(), WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const bool set = sd && GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && handle &&
                     SetSecurityInfo(handle.Get(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(sd);
    return set;
}

struct ReadBack {
    Text text;  // the list in the descriptor language
    bool othersMayRemove = true;
};

inline ReadBack ListOf(const Text& folder) {
    ReadBack out;
    FileHandle handle(CreateFileW(Widen(folder).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!handle || GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &sd) != ERROR_SUCCESS)
        return out;
    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        out.text = Narrow(text);
        LocalFree(text);
    }
    out.othersMayRemove = FolderOthersMayRemove(dacl);
    LocalFree(sd);
    return out;
}

// Whether the test runs elevated, read from its token here rather than by
// the code under test.
inline bool TokenElevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    KernelHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}
