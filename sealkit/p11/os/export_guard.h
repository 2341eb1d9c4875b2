// No exception may leave the module. Every exported function whose body runs code of the C++
// standard library (strings, containers, locks) calls that body through guard_export, which
// turns an exception into the function's memory code. Only allocation and lock set-up throw
// there, so any exception is reported as the failed allocation it almost always is. Any thread.
#pragma once

template <typename Result, typename Body, typename... Args>
Result guard_export(Result memory_code, Body body, Args... args) noexcept
{
    try {
        return body(args...);
    } catch (...) {
        return memory_code;
    }
}
