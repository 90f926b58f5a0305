// The shared library libg729a.so.1 shows exactly the public interface: the
// C functions of <g729a/g729a.h>, the members of g729a::Decoder and the
// three functions of <g729a/decoder.h>, and nothing of the decoder's
// internals, which could then never change without breaking programs that
// came to rely on them. Checked with nm and readelf on the built library.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

// The library's dynamic symbols as nm demangles them.
const std::set<std::string> kPublicInterface = {
    "g729a_decoder_new",
    "g729a_decoder_free",
    "g729a_decoder_reset",
    "g729a_decode",
    "g729a_decoded_samples",
    "g729a_version",
    "g729a_decode_many",
    "g729a_decoder_size",
    "g729a_decoder_init",
    "g729a_decoder_copy",
    "g729a::Decoder::Decoder()",
    "g729a::Decoder::reset()",
    "g729a::Decoder::decode(unsigned char const*, short*, bool)",
    "g729a::Decoder::samples() const",
    "g729a::decode_many(g729a::Decoder* const*, unsigned char const* const*, short* const*, "
    "bool const*, unsigned int*, unsigned long)",
    "decoder_init()",
    "decode_frame(unsigned char const*, short*, int)",
    "decoded_samples()",
};

// One defined dynamic symbol: nm's type letter (T for a function in the
// code) and the demangled name.
struct Export {
    char type;
    std::string name;
};

std::vector<Export> exports(const std::string &library)
{
    const test_process::Result nm =
        test_process::run({G729A_NM, "-D", "--defined-only", "--demangle", library});
    EXPECT_EQ(nm.exit_code, 0) << "nm -D " << library;
    std::vector<Export> found;
    std::istringstream lines(nm.output);
    std::string line;
    while (std::getline(lines, line)) {
        // "0000000000001570 T decode_frame(unsigned char const*, short*, int)"
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type) || type.size() != 1)
            continue;
        std::getline(fields >> std::ws, name);
        found.push_back({type[0], name.substr(0, name.find('@'))});
    }
    return found;
}

TEST(SharedLibrary, ExportsExactlyThePublicFunctions)
{
    std::set<std::string> exported;
    for (const Export &e : exports(G729A_SHARED_LIBRARY)) {
        EXPECT_EQ(e.type, 'T') << e.name << " is exported but is not a function";
        EXPECT_EQ(kPublicInterface.count(e.name), 1u) << e.name << " is exported";
        exported.insert(e.name);
    }
    for (const std::string &name : kPublicInterface)
        EXPECT_EQ(exported.count(name), 1u) << name << " is not exported";
}

TEST(SharedLibrary, IsNamedByItsMajorVersion)
{
    const test_process::Result readelf =
        test_process::run({G729A_READELF, "--dynamic", G729A_SHARED_LIBRARY});
    ASSERT_EQ(readelf.exit_code, 0);
    EXPECT_NE(readelf.output.find("Library soname: [libg729a.so." G729A_SOVERSION "]"),
              std::string::npos)
        << readelf.output;
}

}  // namespace
