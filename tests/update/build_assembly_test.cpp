#include <gtest/gtest.h>

#include <chrono>

#include "update/build_assembly.h"
#include "util/md5.h"

namespace {

TEST(BuildAssembler, JoinsPiecesAndDigestsTheWhole) {
    struct Case {
        const char* name;
        size_t pieceCount;             // the hint given up front
        std::vector<size_t> sizes;     // the pieces actually appended
    };
    const Case cases[] = {
        {"equal pieces, short last", 4, {65536, 65536, 65536, 1000}},
        {"later pieces larger than the first", 3, {10, 100000, 300000}},  // the buffer must grow
        {"hint too small", 1, {5000, 5000, 5000, 5000}},
        {"no hint", 0, {3, 70000, 1}},
        {"single byte pieces", 64, std::vector<size_t>(64, 1)},
        {"nothing appended", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected;
        BuildAssembler assembler(c.pieceCount, size_t(1) << 20);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            Bytes piece(c.sizes[i], '\0');
            for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>((k * 31 + i * 7) & 0xFF);
            expected += piece;
            EXPECT_TRUE(assembler.Append(piece));
        }
        EXPECT_EQ(assembler.FinishDigest(), Md5Hex(expected));
        EXPECT_TRUE(assembler.build() == expected);
    }
}

TEST(BuildAssembler, AbandonedHalfWayStopsCleanly) {
    // A run that fails after some pieces destroys the assembler unfinished,
    // its thread perhaps still hashing: the destructor stops it and returns
    // (a destructor that waited for a digest never asked for would hang here).
    const auto start = std::chrono::steady_clock::now();
    {
        BuildAssembler assembler(8, size_t(8) << 20);
        EXPECT_TRUE(assembler.Append(Bytes(1 << 20, 'a')));
        EXPECT_TRUE(assembler.Append(Bytes(1 << 20, 'b')));
        EXPECT_EQ(assembler.Room(), size_t(6) << 20);
        EXPECT_EQ(assembler.build().size(), size_t(2) << 20);
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count(), 10);
}

// A build fills its cap exactly; a piece that would pass it is refused and
// leaves the build as it was. The buffer is never reserved past the cap,
// whatever the number of pieces promises.
TEST(BuildAssembler, NeverGrowsPastItsCap) {
    constexpr size_t kCap = 100000;
    struct Case {
        const char* name;
        size_t pieceCount;
        std::vector<size_t> sizes;  // all but the last fit
        bool lastFits;
    };
    const Case cases[] = {
        {"pieces fill the cap", 4, {40000, 40000, 20000}, true},
        {"one byte over", 4, {40000, 40000, 20000, 1}, false},
        {"first piece alone too large", 1, {kCap + 1}, false},
        {"many pieces promised", 300, {1000, 1000, 98000, 1}, false},
        {"no hint", 0, {30000, 30000, 30000, 10001}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildAssembler assembler(c.pieceCount, kCap);
        Bytes expected;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Bytes piece(c.sizes[i], static_cast<char>('a' + i));
            const bool fits = i + 1 < c.sizes.size() || c.lastFits;
            EXPECT_EQ(assembler.Append(piece), fits) << "piece " << i;
            if (fits) expected += piece;
            EXPECT_LE(assembler.build().capacity(), kCap) << "piece " << i;
            EXPECT_EQ(assembler.Room(), kCap - expected.size());
        }
        EXPECT_EQ(assembler.FinishDigest(), Md5Hex(expected));
        EXPECT_TRUE(assembler.build() == expected);
    }
}

}  // namespace
