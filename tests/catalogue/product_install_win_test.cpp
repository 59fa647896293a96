#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "catalogue/kept_download.h"
#include "catalogue/product_install_win.h"
#include "util/encoding_win.h"

namespace {

// The shortcut and the state text take the name as shown; a name inside code
// page 936 keeps the CP936 rule.
TEST(ShortcutFileNameW, NamesTheShortcutAsTheCatalogueWritesTheProduct) {
    const struct {
        std::wstring name, shortcut;
    } cases[] = {
        {L"Zo\u00EB \uD55C\uAD6D\uC5B4", L"Zo\u00EB \uD55C\uAD6D\uC5B4.lnk"},
        {L"Zo\u00EB: \uD55C/\uAD6D*", L"Zo\u00EB_ \uD55C_\uAD6D_.lnk"},
        {L"\u6D4B\u8BD5\u4EA7\u54C1", L"\u6D4B\u8BD5\u4EA7\u54C1.lnk"},
        {L"a.b\\c", L"a.b_c.lnk"},
        {L"CON", L"_CON.lnk"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutFileNameW(c.name), c.shortcut) << Narrow(c.name);
    EXPECT_EQ(CloseProgramFirstStateW(L"Zo\u00EB \uD55C"), Widen("请先关闭 ") + L"Zo\u00EB \uD55C" + Widen(" 再更新"));
    EXPECT_EQ(CloseProgramFirstStateW(L"\u6D4B\u8BD5"), Widen(CloseProgramFirstState("测试")));
}

}  // namespace
