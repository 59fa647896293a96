#include <gtest/gtest.h>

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
        BuildAssembler assembler(c.pieceCount);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            Bytes piece(c.sizes[i], '\0');
            for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>((k * 31 + i * 7) & 0xFF);
            expected += piece;
            assembler.Append(piece);
        }
        EXPECT_EQ(assembler.FinishDigest(), Md5Hex(expected));
        EXPECT_TRUE(assembler.build() == expected);
    }
}

TEST(BuildAssembler, AbandonedHalfWayStopsCleanly) {
    // A run that fails after some pieces destroys the assembler unfinished.
    BuildAssembler assembler(8);
    assembler.Append(Bytes(1 << 20, 'a'));
    assembler.Append(Bytes(1 << 20, 'b'));
}

}  // namespace
