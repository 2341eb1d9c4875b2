// libsealkit.so exports exactly the names of its version script, all under its own version
// node, and loads on its own (no undefined symbols of ours).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const char *path)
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

// The names listed under "global:" in the version script, each ending in ";".
std::set<std::string> scriptExports()
{
    const std::string text = withoutComments(readFile(SEALKIT_VERSION_SCRIPT));
    std::set<std::string> names;
    const size_t global = text.find("global:");
    if (global == std::string::npos)
        return names;
    std::istringstream section(text.substr(global + 7, text.find("local:") - global - 7));
    std::string token;
    while (std::getline(section, token, ';')) {
        const size_t first = token.find_first_not_of(" \t\r\n");
        if (first != std::string::npos)
            names.insert(token.substr(first, token.find_last_not_of(" \t\r\n") - first + 1));
    }
    return names;
}

// Defined global and weak symbols of the library's dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const std::string &image)
{
    std::set<std::string> names;
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(image.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        const char *strtab = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t s = 1; s < count; ++s) {
            const unsigned bind = ELF64_ST_BIND(syms[s].st_info);
            if (syms[s].st_shndx == SHN_UNDEF || syms[s].st_shndx == SHN_ABS
                || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            names.insert(strtab + syms[s].st_name);
        }
    }
    return names;
}

// Names of the library's own (defined) functions that a dynamic relocation still refers to,
// i.e. calls that the dynamic linker could bind to another library's function of the same name.
std::set<std::string> ownFunctionsBoundAtLoadTime(const std::string &image)
{
    std::set<std::string> names;
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(image.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_RELA)
            continue;
        const Elf64_Shdr &symtab = sections[sections[i].sh_link];
        if (symtab.sh_type != SHT_DYNSYM)
            continue;
        const char *strtab = image.data() + sections[symtab.sh_link].sh_offset;
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(image.data() + symtab.sh_offset);
        const auto *relocs = reinterpret_cast<const Elf64_Rela *>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Rela);
        for (size_t r = 0; r < count; ++r) {
            const Elf64_Sym &sym = syms[ELF64_R_SYM(relocs[r].r_info)];
            if (ELF64_R_SYM(relocs[r].r_info) != 0 && sym.st_shndx != SHN_UNDEF
                && ELF64_ST_TYPE(sym.st_info) == STT_FUNC)
                names.insert(strtab + sym.st_name);
        }
    }
    return names;
}

} // namespace

TEST(SealkitLibrary, ExportsExactlyTheVersionScriptNames)
{
    const std::string image = readFile(SEALKIT_LIBRARY_PATH);
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(image.compare(0, 4, ELFMAG), 0);
    const std::set<std::string> exported = definedDynamicSymbols(image);
    const std::set<std::string> listed = scriptExports();
    for (const auto &name : exported)
        EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
    for (const auto &name : listed)
        EXPECT_TRUE(exported.count(name)) << "listed but not exported: " << name;
}

TEST(SealkitLibrary, LoadsAndHidesInternalFunctions)
{
    void *handle = dlopen(SEALKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // Internal algorithms are not reachable by name, mangled or not.
    for (const char *name : {"sm4_crypt_block", "_Z15sm4_crypt_blockPKjPKhPh", "sm3_hash", "ssp_kdf"})
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;
    for (const auto &name : scriptExports())
        EXPECT_NE(dlvsym(handle, name.c_str(), "SEALKIT_1"), nullptr) << name;
    dlclose(handle);
}

// Calls between the library's own exported functions are bound at link time.
TEST(SealkitLibrary, BindsItsOwnFunctionsInternally)
{
    const std::string image = readFile(SEALKIT_LIBRARY_PATH);
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    for (const auto &name : ownFunctionsBoundAtLoadTime(image))
        ADD_FAILURE() << "own function resolved at load time: " << name;
}
