// A test SKF backend: every function of the table records its raw arguments and returns the
// result the test set for it (SAR_OK by default). SKF_EnumDev, SKF_EnumApplication and
// SKF_EnumContainer answer with the test's lists in the two-step way of SKF, SKF_ConnectDev
// hands out a fixed handle, and SKF_Encrypt/SKF_Decrypt copy their input.
// Built several times; the variants hide optional functions through their version scripts.
#include "SkfFunctionList.h"
#include "TestBackendControl.h"

#include <cstring>
#include <tuple>
#include <type_traits>

namespace {

TestBackendControl g_control;

ULONG resultOf(const char *name)
{
    for (uint32_t i = 0; i < g_control.resultCount && i < 128; ++i) {
        TestBackendResult &result = g_control.results[i];
        if (std::strcmp(result.name, name) != 0)
            continue;
        if (result.times && result.used >= result.times)
            continue;
        ++result.used;
        return result.code;
    }
    return SAR_OK;
}

// A list handed out in two steps: its length without a buffer, then the list.
ULONG answerList(const char *list, ULONG length, LPSTR out, ULONG *size)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    if (out && *size < length) {
        *size = length;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (out)
        std::memcpy(out, list, length);
    *size = length;
    return SAR_OK;
}

ULONG copyThrough(BYTE *data, ULONG length, BYTE *out, ULONG *outLength)
{
    if (!outLength)
        return SAR_INVALIDPARAMERR;
    if (out && *outLength < length) {
        *outLength = length;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (out && length)
        std::memcpy(out, data, length);
    *outLength = length;
    return SAR_OK;
}

template <typename T>
uint64_t word(T value, TestBackendCall &)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uint64_t>(value);
}

uint64_t word(BLOCKCIPHERPARAM value, TestBackendCall &call)
{
    call.param = value;
    return 0;
}

template <typename... Args>
void record(const char *name, Args... args)
{
    if (g_control.callCount >= 128)
        return;
    TestBackendCall &call = g_control.calls[g_control.callCount++];
    std::memset(&call, 0, sizeof(call));
    std::strncpy(call.name, name, sizeof(call.name) - 1);
    call.argCount = sizeof...(Args);
    uint32_t i = 0;
    ((call.args[i++] = word(args, call)), ...);
    call.sequence = g_control.sequence ? (*g_control.sequence)++ : 0;
}

// Per-function behaviour beyond recording: the default returns the set result.
template <typename Tag, typename... Args>
ULONG respond(Tag, const char *name, Args...)
{
    return resultOf(name);
}

#define TEST_BACKEND_TAG(kind, name, params, args) struct Tag_##name {};
SKF_FUNCTIONS(TEST_BACKEND_TAG)
#undef TEST_BACKEND_TAG

ULONG respond(Tag_SKF_EnumDev, const char *name, BOOL, LPSTR list, ULONG *size)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    const ULONG result = resultOf(name);
    if (result != SAR_OK)
        return result;
    if (list && g_control.secondEnumResult)
        return g_control.secondEnumResult;
    return answerList(g_control.deviceList, g_control.deviceListLength, list, size);
}

ULONG respond(Tag_SKF_EnumApplication, const char *name, DEVHANDLE, LPSTR list, ULONG *size)
{
    const ULONG result = resultOf(name);
    return result != SAR_OK ? result : answerList(g_control.appList, g_control.appListLength, list, size);
}

ULONG respond(Tag_SKF_EnumContainer, const char *name, HAPPLICATION, LPSTR list, ULONG *size)
{
    const ULONG result = resultOf(name);
    return result != SAR_OK ? result
                            : answerList(g_control.containerList, g_control.containerListLength, list, size);
}

ULONG respond(Tag_SKF_Encrypt, const char *name, HANDLE, BYTE *data, ULONG length, BYTE *out, ULONG *outLength)
{
    const ULONG result = resultOf(name);
    return result != SAR_OK ? result : copyThrough(data, length, out, outLength);
}

ULONG respond(Tag_SKF_Decrypt, const char *name, HANDLE, BYTE *data, ULONG length, BYTE *out, ULONG *outLength)
{
    const ULONG result = resultOf(name);
    if (result != SAR_OK)
        return result;
    const ULONG copied = copyThrough(data, length, out, outLength);
    if (copied == SAR_OK && out && length && g_control.decryptAltered)
        out[0] ^= 0xFF;
    return copied;
}

ULONG respond(Tag_SKF_ConnectDev, const char *name, LPSTR, DEVHANDLE *dev)
{
    const ULONG result = resultOf(name);
    if (result == SAR_OK && dev)
        *dev = testBackendDeviceHandle();
    return result;
}

} // namespace

extern "C" {

TestBackendControl *testbackend_control()
{
    return &g_control;
}

// The argument list of the table becomes a tuple, so that the name and the tag go in front.
#define TEST_BACKEND_FUNCTION(kind, name, params, args)                     \
    ULONG name params                                                       \
    {                                                                       \
        const auto arguments = std::make_tuple args;                        \
        return std::apply(                                                  \
            [](auto... values) {                                            \
                record(#name, values...);                                   \
                return respond(Tag_##name{}, #name, values...);             \
            },                                                              \
            arguments);                                                     \
    }
SKF_FUNCTIONS(TEST_BACKEND_FUNCTION)

// The log set-up and the working path, as keywell offers them.
ULONG SKF_ConfigLogEx(ULONG level, LPSTR directory)
{
    record("SKF_ConfigLogEx", level, directory);
    return resultOf("SKF_ConfigLogEx");
}

ULONG SKF_SetworkingPath(LPSTR path)
{
    record("SKF_SetworkingPath", path);
    return resultOf("SKF_SetworkingPath");
}

} // extern "C"
