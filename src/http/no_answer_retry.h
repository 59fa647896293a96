// Requests sent again while no answer arrives: a program started at sign-in
// often runs before the network is up.
#pragma once

#include "util/function_ref.h"
#include "util/text.h"

// The status of an answer that arrived but was not taken (a body longer than
// the cap asked for, or shorter than it announced): an answer all the same,
// which no retry mends.
constexpr int kRefusedAnswerStatus = -1;

// A request that got no answer at all (status 0) is sent again after each of
// these pauses; any answer, good or bad, is final. With a refused connection
// the whole wait is about 7 s.
constexpr int kNoAnswerRetryPausesMs[] = {1000, 2000, 4000};

// Sends get (which writes the status it met) until it gets an answer or the
// pauses run out; status is the last one. pause waits (or does nothing, to
// send again at once).
Bytes GetRetryingWhileNoAnswer(FunctionRef<Bytes(int* status)> get, FunctionRef<void(int milliseconds)> pause,
                               int& status);
