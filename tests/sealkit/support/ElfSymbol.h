// Finds a function that a loaded shared library keeps local (not exported) through the library
// file's full symbol table, so a test can drive the real library where its exports alone cannot
// set it up. Needs a library built with its symbol table (not stripped).
#pragma once

namespace sealkit_test {

// The address of `symbol` (its mangled name for C++ functions) in the loaded copy of the
// library at `path`, of which `exported` is any exported address; NULL when not found.
void *localSymbol(const char *path, const void *exported, const char *symbol);

} // namespace sealkit_test
