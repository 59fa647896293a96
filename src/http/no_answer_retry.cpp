/*
 * Sends get with status reset to 0, and resends after each pause while it stays 0; the last body
 * and status stand.
 */
#include "http/no_answer_retry.h"

Bytes GetRetryingWhileNoAnswer(FunctionRef<Bytes(int* status)> get, FunctionRef<void(int milliseconds)> pause,
                               int& status) {
    status = 0;
    Bytes body = get(&status);
    for (const int ms : kNoAnswerRetryPausesMs) {
        if (status != 0) break;
        pause(ms);
        status = 0;
        body = get(&status);
    }
    return body;
}
