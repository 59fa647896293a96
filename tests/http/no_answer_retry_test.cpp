#include "http/no_answer_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Only a request that met no answer at all is sent again, after 1, 2 and 4
// seconds; the first answer of any kind, a refused one included, is final,
// and what the last request returned is the result.
TEST(GetRetryingWhileNoAnswer, SendsAgainOnlyWhileNoAnswerCame) {
    const struct {
        const char* name;
        std::vector<int> statuses;  // what each request meets, in turn
        int status;                 // the result's
        std::vector<int> pauses;
    } cases[] = {
        {"an answer at once", {200}, 200, {}},
        {"an error answer is final", {404, 200}, 404, {}},
        {"a refused answer is final", {kRefusedAnswerStatus, 200}, kRefusedAnswerStatus, {}},
        {"no answer, then one", {0, 200}, 200, {1000}},
        {"no answer twice, then an error", {0, 0, 503}, 503, {1000, 2000}},
        {"never an answer", {0, 0, 0, 0, 200}, 0, {1000, 2000, 4000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t sent = 0;
        std::vector<int> pauses;
        int status = 12345;
        const Bytes body = GetRetryingWhileNoAnswer(
            [&](int* got) {
                const int answer = c.statuses[sent++];
                *got = answer;
                return "body " + std::to_string(sent);
            },
            [&](int milliseconds) { pauses.push_back(milliseconds); }, status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(body, "body " + std::to_string(sent));
        EXPECT_EQ(sent, c.pauses.size() + 1);
    }
    // Without a pause the requests go one after the other.
    int status = 0, sent = 0;
    GetRetryingWhileNoAnswer([&](int*) { ++sent; return Bytes(); }, [](int) {}, status);
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(status, 0);
}

}  // namespace
