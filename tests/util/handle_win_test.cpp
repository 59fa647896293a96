// The one owner of every kind of Win32 handle.
#include <gtest/gtest.h>
#include <windows.h>

#include <utility>

#include "util/handle_win.h"

namespace {

// A close policy that counts, to prove each handle closes exactly once.
int closes = 0;
struct CountingTraits {
    using Type = int;
    static Type Empty() { return -1; }
    static void Close(Type) { ++closes; }
};
using Counted = UniqueHandle<CountingTraits>;

TEST(UniqueHandle, ClosesOnceAcrossMoveAndReset) {
    closes = 0;
    {
        Counted a(3);
        Counted b(std::move(a));
        EXPECT_FALSE(a.Valid());
        Counted c;
        c = std::move(b);
        EXPECT_EQ(closes, 0);
        c.Reset(4);  // closes 3
        EXPECT_EQ(closes, 1);
        c = Counted(5);  // closes 4
        EXPECT_EQ(closes, 2);
        const int raw = c.Release();
        EXPECT_EQ(raw, 5);
    }
    EXPECT_EQ(closes, 2);  // the released one is not closed, the empty ones neither
}

}  // namespace
