/*
 * Reads the dynamic symbols, relocations and string entries of a 64-bit ELF file, and the export
 * list of a linker version script, so that the two can be compared. The constructor loads the
 * whole file into m_image, and the queries walk its section table with pointers into that buffer.
 * A file that is not accepted leaves m_valid false, and the queries then return empty results.
 */
#include "ElfImage.h"

#include <elf.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace velmora::test {

namespace {

// A file that cannot be opened reads as empty text, which gives an invalid image or an empty
// export list.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string withoutComments(const std::string &text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t open = text.find("/*", pos);
        out += text.substr(pos, open == std::string::npos ? std::string::npos : open - pos);
        if (open == std::string::npos)
            break;
        const size_t close = text.find("*/", open + 2);
        pos = close == std::string::npos ? text.size() : close + 2;
    }
    return out;
}

// The header's e_shoff is the table's offset from the start of the file. The pointer is good as
// long as the image string is not changed.
const Elf64_Shdr *sections(const std::string &image)
{
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    return reinterpret_cast<const Elf64_Shdr *>(image.data() + eh->e_shoff);
}

int sectionCount(const std::string &image)
{
    return reinterpret_cast<const Elf64_Ehdr *>(image.data())->e_shnum;
}

} // namespace

ElfImage::ElfImage(const std::string &path)
    : m_image(readFile(path))
{
    // The size is tested first, so the header fields read later lie inside the buffer. The class
    // matters because the 32-bit structures have another layout.
    m_valid = m_image.size() > sizeof(Elf64_Ehdr) && m_image.compare(0, 4, ELFMAG) == 0
              && m_image[EI_CLASS] == ELFCLASS64;
    if (!m_valid)
        m_image.clear();
}

std::set<std::string> ElfImage::definedDynamicSymbols() const
{
    std::set<std::string> names;
    if (!m_valid)
        return names;
    const Elf64_Shdr *sh = sections(m_image);
    for (int i = 0; i < sectionCount(m_image); ++i) {
        if (sh[i].sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the section that holds its names.
        const char *strtab = m_image.data() + sh[sh[i].sh_link].sh_offset;
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(m_image.data() + sh[i].sh_offset);
        const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of a symbol table is the reserved null symbol.
        for (size_t s = 1; s < count; ++s) {
            const unsigned bind = ELF64_ST_BIND(syms[s].st_info);
            // Leaves out imports (undefined), absolute symbols, which is how the linker lists the
            // names of version nodes, and bindings other than global and weak.
            if (syms[s].st_shndx == SHN_UNDEF || syms[s].st_shndx == SHN_ABS
                || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            names.insert(strtab + syms[s].st_name);
        }
    }
    return names;
}

std::set<std::string> ElfImage::ownFunctionsBoundAtLoadTime() const
{
    std::set<std::string> names;
    if (!m_valid)
        return names;
    const Elf64_Shdr *sh = sections(m_image);
    for (int i = 0; i < sectionCount(m_image); ++i) {
        if (sh[i].sh_type != SHT_RELA)
            continue;
        // A relocation section names its symbol table in sh_link. Those not tied to the dynamic
        // symbols are of no interest to the loader's symbol lookup.
        const Elf64_Shdr &symtab = sh[sh[i].sh_link];
        if (symtab.sh_type != SHT_DYNSYM)
            continue;
        const char *strtab = m_image.data() + sh[symtab.sh_link].sh_offset;
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(m_image.data() + symtab.sh_offset);
        const auto *relocs = reinterpret_cast<const Elf64_Rela *>(m_image.data() + sh[i].sh_offset);
        const size_t count = sh[i].sh_size / sizeof(Elf64_Rela);
        for (size_t r = 0; r < count; ++r) {
            const Elf64_Sym &sym = syms[ELF64_R_SYM(relocs[r].r_info)];
            // Index 0 means a relocation without a symbol, such as a relative one. A defined
            // function found here is one the library reaches through the loader's lookup, so
            // another library's function of the same name could take its place.
            if (ELF64_R_SYM(relocs[r].r_info) != 0 && sym.st_shndx != SHN_UNDEF
                && ELF64_ST_TYPE(sym.st_info) == STT_FUNC)
                names.insert(strtab + sym.st_name);
        }
    }
    return names;
}

std::vector<std::string> ElfImage::dynamicStrings(long tag) const
{
    std::vector<std::string> values;
    if (!m_valid)
        return values;
    const Elf64_Shdr *sh = sections(m_image);
    for (int i = 0; i < sectionCount(m_image); ++i) {
        if (sh[i].sh_type != SHT_DYNAMIC)
            continue;
        const char *strtab = m_image.data() + sh[sh[i].sh_link].sh_offset;
        const auto *entries = reinterpret_cast<const Elf64_Dyn *>(m_image.data() + sh[i].sh_offset);
        const size_t count = sh[i].sh_size / sizeof(Elf64_Dyn);
        // DT_NULL ends the table, and the section may hold spare entries behind it.
        for (size_t e = 0; e < count && entries[e].d_tag != DT_NULL; ++e) {
            // The value is used as an offset into the string table, so the tag must be one that
            // holds a string, such as DT_NEEDED or DT_SONAME.
            if (entries[e].d_tag == tag)
                values.emplace_back(strtab + entries[e].d_un.d_val);
        }
    }
    return values;
}

std::set<std::string> versionScriptExports(const std::string &scriptPath)
{
    const std::string text = withoutComments(readFile(scriptPath));
    std::set<std::string> names;
    const size_t global = text.find("global:");
    if (global == std::string::npos)
        return names;
    // Takes the text between the two labels; 7 is the length of "global:". In "{ global: a; b;
    // local: *; };" the labels are at 2 and 16, so 7 characters from 9 on are kept, and they split
    // into a, b and a blank. Without "local:" the length becomes huge and substr stops at the end
    // of the text.
    std::istringstream section(text.substr(global + 7, text.find("local:") - global - 7));
    std::string token;
    while (std::getline(section, token, ';')) {
        // Trims the white space around a name and skips the blank piece behind the last semicolon.
        const size_t first = token.find_first_not_of(" \t\r\n");
        if (first != std::string::npos)
            names.insert(token.substr(first, token.find_last_not_of(" \t\r\n") - first + 1));
    }
    return names;
}

} // namespace velmora::test
