#include "g729a-decode/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "g729a-decode/output_target.h"
#include "io/output_file.h"

namespace {

constexpr size_t COPY_BLOCK_BYTES = 1 << 16;

CopyOutcome failed(const Failure &failure, FileRole role)
{
    const FailureWording wording = word_failure(failure, role);
    return CopyOutcome{wording.exit_status, wording.message, false};
}

}  // namespace

CopyOutcome copy_whole(const std::string &source, const std::string &destination,
                       const DecodeSettings &settings)
{
    const ExistingOutput verdict = existing_output(settings, destination);
    if (verdict == ExistingOutput::SKIP)
        return CopyOutcome{EXIT_DONE, "exists; skipped", true};
    if (verdict == ExistingOutput::REFUSE)
        return CopyOutcome{EXIT_CANNOT_OPEN, "exists; not replaced (--no-clobber)", false};

    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return failed(system_failure(Step::OPEN, source, errno), FileRole::INPUT);
    struct stat st;
    if (fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        return failed(system_failure(Step::READ, source, error), FileRole::INPUT);
    }
    std::error_code folder_error;
    const std::filesystem::path folder = std::filesystem::path(destination).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, folder_error);

    OutputFile out;
    if (out.open(destination, &st, TEMP_TAG) != OutputFile::OK) {
        ::close(in);
        return failed(out.failure(), FileRole::OUTPUT);
    }
    std::vector<char> block(COPY_BLOCK_BYTES);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(in);
            out.discard();
            return failed(system_failure(Step::READ, source, error), FileRole::INPUT);
        }
        if (n == 0)
            break;
        if (fwrite(block.data(), 1, static_cast<size_t>(n), out.stream()) != static_cast<size_t>(n)) {
            const int error = errno;
            ::close(in);
            out.discard();
            return failed(system_failure(Step::WRITE, destination, error), FileRole::OUTPUT);
        }
    }
    ::close(in);
    if (out.commit() != OutputFile::OK)
        return failed(out.failure(), FileRole::OUTPUT);
    return CopyOutcome{EXIT_DONE, "", false};
}
