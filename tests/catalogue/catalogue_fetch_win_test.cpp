#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_fetch_win.h"
#include "util/encoding_win.h"

namespace {

// The display names of the usable lines come straight from the catalogue's
// UTF-8, line for line with the CP936 rows the fill adds; a name that code
// page 936 writes is its CP936 text, as ever.
TEST(CatalogueDisplayNames, EveryUsableLineKeepsItsNameAsWritten) {
    const struct {
        const char* name;
        std::string utf8;
        std::vector<std::wstring> names;
    } cases[] = {
        {"Korean and accented Latin beside a CP936 name",
         "Zo\xC3\xAB \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4----zoe.exe\r\n"
         "\xE6\xB5\x8B\xE8\xAF\x95\xE4\xBA\xA7\xE5\x93\x81----cn.exe\r\n"
         "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e----creme.exe",
         {L"Zo\u00EB \uD55C\uAD6D\uC5B4", L"\u6D4B\u8BD5\u4EA7\u54C1", L"Cr\u00E8me br\u00FBl\u00E9e"}},
        {"unusable lines take no name",
         "\r\n\xED\x95\x9C\r\n\xED\x95\x9C----..\\evil.exe\r\n\xED\x95\x9C----ok.exe\r\n----B\r\n",
         {L"\uD55C", L""}},
        // A Hangul syllable's last UTF-8 byte (0x9C) is a CP936 lead byte: the
        // line ends at the CR LF after it all the same.
        {"a line ending in a byte that CP936 would take for a lead byte",
         "\xED\x95\x9C----a.exe\r\nb----b.exe", {L"\uD55C", L"b"}},
        {"a name with a dash", "a-b---\xED\x95\x9C----x.exe", {L"a-b---\uD55C"}},
        {"the catalogue ends at a NUL", std::string("\xC3\xAB----a.exe\r\nb\0----b.exe", 24), {L"\u00EB"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Text cp936 = Utf8ToCp936(c.utf8);
        EXPECT_EQ(CatalogueDisplayNames(c.utf8, cp936), c.names);
        EXPECT_EQ(CatalogueDisplayNames(c.utf8, cp936).size(), ParseCatalogue(cp936).size());
    }
}

}  // namespace
