#include "catalogue/shortcut_win.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "util/file_win.h"
#include "util/handle_win.h"

std::wstring DesktopFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE)) return std::wstring();
    std::wstring folder(buffer);
    if (folder.empty()) return folder;
    if (folder.back() != L'\\') folder += L'\\';
    return folder;
}

bool CreateShortcut(const std::wstring& shortcutPath, const Text& target) {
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
