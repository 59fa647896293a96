#include "catalogue/shortcut_win.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "catalogue/catalogue.h"
#include "util/encoding_win.h"
#include "util/handle_win.h"

namespace {

// True when nothing is at path, or a shell link is: only then may a new link
// be saved there. A directory, a reparse point (whose target would be written
// through it), a file that does not start like a link and anything that
// cannot be looked at belong to the user and stay.
bool MayWriteShortcutAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    char head[kShellLinkHeaderSize];
    DWORD got = 0;
    if (!ReadFile(file.Get(), head, sizeof head, &got, nullptr)) return false;
    return IsShellLinkHeader(Bytes(head, got));
}

}  // namespace

std::wstring DesktopFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE)) return std::wstring();
    std::wstring folder(buffer);
    if (folder.empty()) return folder;
    if (folder.back() != L'\\') folder += L'\\';
    return folder;
}

bool CreateShortcut(const std::wstring& shortcutPath, const Text& target) {
    if (!MayWriteShortcutAt(shortcutPath)) return false;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Put()))))
        return false;
    if (FAILED(link.Get()->SetPath(Widen(target).c_str()))) return false;
    if (FAILED(link.Get()->SetShowCmd(SW_SHOW))) return false;
    ComPtr<IPersistFile> file;
    if (FAILED(link.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put())))) return false;
    return SUCCEEDED(file.Get()->Save(shortcutPath.c_str(), TRUE));
}
