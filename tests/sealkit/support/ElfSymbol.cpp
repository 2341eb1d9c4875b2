/*
 * Turns a symbol name into a live address by adding the symbol's value in the library file to the
 * base at which the loader mapped the library. The exported address gives the base; the file's
 * section headers lead to the symbol table and its string table.
 */
#include "ElfSymbol.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <vector>

namespace sealkit_test {

void *localSymbol(const char *path, const void *exported, const char *symbol)
{
    Dl_info info {};
    if (!dladdr(exported, &info) || !info.dli_fbase)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr))
        return nullptr;
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(file.data());
    if (eh->e_shoff + static_cast<size_t>(eh->e_shnum) * sizeof(Elf64_Shdr) > file.size())
        return nullptr;
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(file.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        const Elf64_Shdr &symtab = sections[i];
        // For a symbol table, sh_link is the index of the section that holds its names.
        if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= eh->e_shnum)
            continue;
        const Elf64_Shdr &strtab = sections[symtab.sh_link];
        if (symtab.sh_offset + symtab.sh_size > file.size()
            || strtab.sh_offset + strtab.sh_size > file.size())
            return nullptr;
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(file.data() + symtab.sh_offset);
        const size_t count = symtab.sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            // A symbol of value 0, such as an undefined one, would give the load base itself.
            if (syms[k].st_name >= strtab.sh_size || syms[k].st_value == 0)
                continue;
            const char *name = file.data() + strtab.sh_offset + syms[k].st_name;
            // Base 0x7f0000000000 and value 0x1234 give 0x7f0000001234.
            if (std::strcmp(name, symbol) == 0)
                return static_cast<char *>(info.dli_fbase) + syms[k].st_value;
        }
    }
    return nullptr;
}

} // namespace sealkit_test
