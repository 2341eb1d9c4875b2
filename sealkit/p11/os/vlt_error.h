// The error registries: they turn a module error code (its top byte names the module) into the
// module's name and the code's text, e.g. 0x04000001 into "SMVC" and "-> pointer is NULL error".
// Four modules have a registry: 1 "SSP", 3 "PKCS15", 4 "SMVC" and 5 "RBG".
#pragma once

#include <cstdint>

struct vlt_err_row {
    uint32_t code;
    const char *text;
};

struct vlt_err_module {
    uint32_t module;
    const char *name;
    const char *(*lookup)(uint32_t code);
};

// The longest text vlt_errid_to_msg returns, in characters.
constexpr int VLT_ERR_MSG_MAX = 254;

extern "C" {
// A new text "func_name: <func> errNo: 0X<code>\nerr_msg: <module><text>", at most 254
// characters; NULL when the code has no text or memory is short. Free it with zarvFree.
char *vlt_errid_to_msg(const char *func_name, uint32_t code);
// Prints the same on standard output, in the form "*** func_name: ..." / "*** err_msg: ...".
void vlt_print_error_msg(const char *func_name, uint32_t code);
}

// The registry row of the code's module, NULL when the module has none.
const vlt_err_module *vlt_err_find_module(uint32_t code);

const char *vlt_ssp_err_text(uint32_t code);
const char *vlt_pkcs15_err_text(uint32_t code);
const char *vlt_smvc_err_text(uint32_t code);
const char *vlt_rbg_err_text(uint32_t code);
