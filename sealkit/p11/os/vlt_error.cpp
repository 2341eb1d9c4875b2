/*
 * Turns a module error code into readable text, either as a new string or printed to standard
 * output. The top byte of the code selects a row of kModules, and that row's lookup function
 * supplies the text for the whole code.
 */
#include "vlt_error.h"

#include "zarv_mem.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t kMessageSize = VLT_ERR_MSG_MAX + 1;

const vlt_err_module kModules[] = {
    {1, "SSP", vlt_ssp_err_text},
    {3, "PKCS15", vlt_pkcs15_err_text},
    {4, "SMVC", vlt_smvc_err_text},
    {5, "RBG", vlt_rbg_err_text},
};

// Appends what fits; the message is cut at its last byte.
void append(char *message, const char *text)
{
    // The text present always leaves room for at least the terminator, so the size passed on never
    // reaches zero.
    const size_t used = std::strlen(message);
    std::snprintf(message + used, kMessageSize - used, "%s", text);
}

} // namespace

const vlt_err_module *vlt_err_find_module(uint32_t code)
{
    // For example, 0x04000045 gives 4, the SMVC row; 0x0A000070 gives 10, which has no row, so the
    // result is null.
    const uint32_t module = code >> 24;
    for (const vlt_err_module &row : kModules) {
        if ((row.module & 0xffff) == module)
            return &row;
    }
    return nullptr;
}

extern "C" {

char *vlt_errid_to_msg(const char *func_name, uint32_t code)
{
    const vlt_err_module *module = vlt_err_find_module(code);
    const char *text = module ? module->lookup(code) : nullptr;
    if (!text)
        return nullptr;
    // The caller owns the returned buffer, which comes from zarvCalloc.
    auto *message = static_cast<char *>(zarvCalloc(1, kMessageSize));
    if (!message)
        return nullptr;
    std::snprintf(message, kMessageSize, "func_name: %s errNo: 0X%08x\nerr_msg: ",
                  func_name ? func_name : "", code);
    append(message, module->name);
    append(message, text);
    return message;
}

void vlt_print_error_msg(const char *func_name, uint32_t code)
{
    const vlt_err_module *module = vlt_err_find_module(code);
    if (!module)
        return;
    std::printf("*** func_name: %s \t errNo: 0X%08x\n", func_name ? func_name : "", code);
    std::printf("*** err_msg: %s", module->name);
    // A code unknown to its module still prints the header and module name here, whereas
    // vlt_errid_to_msg returns null for it.
    if (const char *text = module->lookup(code))
        std::printf("%s \n", text);
    std::fflush(stdout);
}

} // extern "C"
