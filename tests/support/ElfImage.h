// A shared library's ELF file read whole, with what the export tests of the token libraries
// check: the names a linker version script exports, the defined dynamic symbols, the library's
// own functions that a dynamic relocation would still bind at load time, and the texts of
// dynamic-section entries (DT_NEEDED, DT_RUNPATH). 64-bit ELF only.
// Threads: any. Failure: an unreadable or non-ELF file gives an empty image (valid() false).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace velmora::test {

class ElfImage {
public:
    explicit ElfImage(const std::string &path);

    bool valid() const { return m_valid; }
    // Defined global and weak symbols of the dynamic symbol table.
    std::set<std::string> definedDynamicSymbols() const;
    // Defined functions still named by a dynamic relocation, i.e. calls the dynamic linker could
    // bind to another library's function of the same name.
    std::set<std::string> ownFunctionsBoundAtLoadTime() const;
    // The string values of every dynamic-section entry with this tag (DT_NEEDED, DT_RUNPATH...).
    std::vector<std::string> dynamicStrings(long tag) const;

private:
    std::string m_image;
    bool m_valid = false;
};

// The names listed under "global:" in a version script, each ending in ";".
std::set<std::string> versionScriptExports(const std::string &scriptPath);

} // namespace velmora::test
