// LLVM's C library gives the decoder its cos, log10 and 10^y and nothing
// else: in the static and shared decoder libraries and in the command, no
// function of the C library (cos, log10, exp10, printf, ...) comes from
// LLVM's code; only the privately renamed entry points do. Checked with nm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

const std::vector<std::string> kPrivateNames = {"decoder_llvmlibc_cos", "decoder_llvmlibc_exp10",
                                                "decoder_llvmlibc_log10"};

// One line of `nm -A -P`: the archive member ("" outside an archive), the
// name without its symbol version, and nm's type letter (upper case for a
// global symbol, U for undefined).
struct Symbol {
    std::string member;
    std::string name;
    char type;
};

std::vector<Symbol> symbols(const std::string &path, const std::vector<std::string> &options)
{
    std::vector<std::string> args = {G729A_NM, "-A", "-P", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    const test_process::Result nm = test_process::run(args);
    EXPECT_EQ(nm.exit_code, 0) << "nm " << path;
    std::vector<Symbol> found;
    std::istringstream lines(nm.output);
    std::string line;
    while (std::getline(lines, line)) {
        // "path[member]: name type value size" or "path: name type ...".
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        Symbol s;
        const std::string where = line.substr(0, colon);
        const size_t bracket = where.rfind('[');
        if (bracket != std::string::npos && where.back() == ']')
            s.member = where.substr(bracket + 1, where.size() - bracket - 2);
        std::istringstream fields(line.substr(colon + 2));
        std::string type;
        if (!(fields >> s.name >> type) || type.size() != 1)
            continue;
        s.name = s.name.substr(0, s.name.find('@'));
        s.type = type[0];
        found.push_back(s);
    }
    return found;
}

// The C names LLVM's C library defines: every function and object of its
// archive that is not one of its C++ internals.
const std::set<std::string> &llvm_c_names()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> c;
        for (const Symbol &s : symbols(G729A_LLVM_LIBC_ARCHIVE, {"-g", "--defined-only"}))
            if (s.name.compare(0, 2, "_Z") != 0)
                c.insert(s.name);
        return c;
    }();
    return names;
}

struct Binary {
    const char *what;
    const char *path;
};

void PrintTo(const Binary &b, std::ostream *os) { *os << b.what; }

const Binary kBinaries[] = {
    {"decoder library", G729A_DECODER_LIBRARY},
    {"shared library", G729A_SHARED_LIBRARY},
    {"g729a2pcm", G729A_COMMAND},
};

class LlvmCode : public testing::TestWithParam<Binary> {};

TEST_P(LlvmCode, DefinesNoFunctionOfTheCLibrary)
{
    ASSERT_GT(llvm_c_names().size(), 500u) << "LLVM's archive lists its C functions";
    ASSERT_EQ(llvm_c_names().count("cos"), 1u);
    ASSERT_EQ(llvm_c_names().count("printf"), 1u);
    for (const Symbol &s : symbols(GetParam().path, {"--defined-only"}))
        EXPECT_EQ(llvm_c_names().count(s.name), 0u)
            << s.name << " (" << s.type << ") is defined in " << GetParam().path << " "
            << s.member << ": a C library function taken from LLVM's archive";
}

TEST_P(LlvmCode, IsThereUnderItsPrivateNames)
{
    std::set<std::string> defined;
    for (const Symbol &s : symbols(GetParam().path, {"--defined-only"}))
        defined.insert(s.name);
    for (const std::string &name : kPrivateNames)
        EXPECT_EQ(defined.count(name), 1u) << name << " in " << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Binaries, LlvmCode, testing::ValuesIn(kBinaries),
                         [](const testing::TestParamInfo<Binary> &info) {
                             std::string name = info.param.what;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });

// Inside the library, LLVM's code is one member whose only global symbols are
// the private names; everything else of it is local, and what it needs from
// outside is glibc's errno and stack protector.
TEST(LlvmObject, ExportsOnlyThePrivateNamesAndNeedsOnlyGlibc)
{
    std::vector<std::string> exported, needed;
    bool found = false;
    for (const Symbol &s : symbols(G729A_DECODER_LIBRARY, {})) {
        if (s.member != "llvm_libm.o")
            continue;
        found = true;
        if (s.type == 'U')
            needed.push_back(s.name);
        else if (isupper(static_cast<unsigned char>(s.type)))
            exported.push_back(s.name);
    }
    ASSERT_TRUE(found) << "no member llvm_libm.o in " << G729A_DECODER_LIBRARY;
    std::sort(exported.begin(), exported.end());
    std::sort(needed.begin(), needed.end());
    EXPECT_EQ(exported, kPrivateNames);
#if defined(__aarch64__)
    // The stack protector's guard is a global of glibc's on aarch64.
    const std::vector<std::string> glibc = {"__errno_location", "__stack_chk_fail", "__stack_chk_guard"};
#else
    const std::vector<std::string> glibc = {"__errno_location", "__stack_chk_fail"};
#endif
    EXPECT_EQ(needed, glibc);
}

// The command's own cos, log10 and pow (on x86-64 the fallback for CPUs
// without FMA) are the C library's, bound when the program starts. On
// aarch64 there is no fallback, and the command needs none of them.
TEST(Command, TakesTheStandardNamesFromTheCLibrary)
{
    std::set<std::string> undefined;
    for (const Symbol &s : symbols(G729A_COMMAND, {"--undefined-only"}))
        undefined.insert(s.name);
#if defined(__aarch64__)
    const size_t expected = 0;
#else
    const size_t expected = 1;
#endif
    for (const char *name : {"cos", "log10", "pow"})
        EXPECT_EQ(undefined.count(name), expected) << name;
}

}  // namespace
