#include "http/no_answer_retry.h"

Bytes GetRetryingWhileNoAnswer(const std::function<Bytes(int* status)>& get,
                               const std::function<void(int milliseconds)>& pause, int& status) {
    status = 0;
    Bytes body = get(&status);
    for (const int ms : kNoAnswerRetryPausesMs) {
        if (status != 0) break;
        if (pause) pause(ms);
        status = 0;
        body = get(&status);
    }
    return body;
}
