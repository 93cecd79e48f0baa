#pragma once
// The number of the runtime failure a step raised; 0 when it raised none.
#include "platform/runtime/RuntimeError.h"

#include <functional>

inline int FailureNumber(const std::function<void()>& step)
{
    try {
        step();
    } catch (const rt::RuntimeError& e) {
        return e.number();
    }
    return 0;
}
