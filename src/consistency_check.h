#pragma once

#include "ulo_log.h"

// Logs an assertion text when the condition is false, then carries on: a broken
// invariant is reported to the host's log but never stops the stream.
#define CONSISTENCY_CHECK(sourceUnit, condition, sentence)             \
    do {                                                               \
        if (!(condition)) {                                            \
            ulo::utils::assertLog(sourceUnit, __LINE__, #condition,    \
                                  ulo::utils::log::Message(sentence)); \
        }                                                              \
    } while (0)
