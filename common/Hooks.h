#pragma once
// Hooks are how a lower layer reaches what a program puts above it (its
// windows, its own rules): std::functions the program may leave unset.
#include <functional>

// Runs the hook; nothing when it is unset.
inline void RunHook(const std::function<void()>& hook)
{
    if (hook)
        hook();
}
