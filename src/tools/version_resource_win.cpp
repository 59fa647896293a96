// A program file's version resource, read through the loader's data-file
// mapping (kernel32 only: no static import of version.dll).
#include <windows.h>

#include "tools/version_resource_win.h"
#include "util/handle_win.h"

namespace {

struct DataFileModuleTraits {
    using Type = HMODULE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { ::FreeLibrary(h); }
};
using DataFileModule = UniqueHandle<DataFileModuleTraits>;

constexpr WORD kVersionInfoId = 1;  // VS_VERSION_INFO

}  // namespace

bool ReadVersionResource(const std::wstring& path, Bytes& resource) {
    if (path.empty()) return false;
    // Mapped as an image for its resources only: nothing runs, no import is
    // resolved, and the module cannot be used as code.
    const DataFileModule module(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) return false;
    const HRSRC found = FindResourceW(module.Get(), MAKEINTRESOURCEW(kVersionInfoId), RT_VERSION);
    if (!found) return false;
    const DWORD size = SizeofResource(module.Get(), found);
    const HGLOBAL loaded = LoadResource(module.Get(), found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return false;
    resource.assign(static_cast<const char*>(data), size);
    return true;
}
