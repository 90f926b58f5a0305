// A capture group's parts made whole on a finishing queue's threads: the
// outputs listed in the order of their parts whichever is made whole first,
// and a part that cannot be renamed into place told, counted and not listed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "g729a-decode/capture_parts.h"
#include "temp_folder.h"

namespace {

class CapturePartsTest : public test_support::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_EQ(stat(dir_.c_str(), &capture_stat_), 0);
        group_.streams = {0};
        group_.path_of = [this](uint64_t part) { return path("part-" + std::to_string(part)); };
    }

    // Some audio into the current part.
    static void write_audio(PartFiles &files)
    {
        const std::vector<int16_t> pcm(160, 1000);
        const std::vector<double> exact(160, 1000.0 / 32768);
        const int16_t *channels[] = {pcm.data()};
        const double *exact_channels[] = {exact.data()};
        files.audio(channels, exact_channels, pcm.size());
    }

    CaptureSettings options_;
    DecodeSettings settings_;
    std::set<std::string> reserved_;
    Console console_{Verbosity::QUIET, ProgressMode::NEVER};
    std::string name_ = "capture";
    CaptureProgress progress_{console_, name_};
    struct stat capture_stat_ {};
    CaptureRun run_{name_,     {name_},   "",         "capture", ".wav", capture_stat_,
                    options_,  settings_, reserved_, console_,  progress_};
    Group group_;
};

TEST_F(CapturePartsTest, OutputsAreListedInPartOrderWhicheverIsMadeWholeFirst)
{
    // One thread, held busy, and room for one task: part 1 waits in the
    // queue while part 2, refused, is made whole at once.
    FinishingQueue queue(1, 1);
    std::promise<void> release, started;
    std::function<void()> busy = [&, released = release.get_future().share()] {
        started.set_value();
        released.wait();
    };
    ASSERT_TRUE(queue.try_add(busy));
    started.get_future().wait();

    PartFiles files(run_, group_);
    files.finish_on(&queue);
    write_audio(files);
    files.end_part(40 * 8000);
    EXPECT_FALSE(std::filesystem::exists(path("part-1"))) << "made whole before its turn";
    write_audio(files);
    files.finished();
    EXPECT_TRUE(std::filesystem::exists(path("part-2")));
    release.set_value();
    queue.drain();

    EXPECT_EQ(files.status(), EXIT_DONE) << files.problem();
    EXPECT_EQ(files.outputs(), (std::vector<std::string>{path("part-1"), path("part-2")}));
    EXPECT_EQ(test_support::names_in(dir_), (std::set<std::string>{"part-1", "part-2"}))
        << "no temporary file is left";
}

TEST_F(CapturePartsTest, APartThatCannotBeRenamedIntoPlaceIsAFailureNotAnOutput)
{
    FinishingQueue queue(2, 4);
    PartFiles files(run_, group_);
    files.finish_on(&queue);
    write_audio(files);
    // The final name becomes a folder that is not empty before the rename.
    std::filesystem::create_directory(path("part-1"));
    std::ofstream(path("part-1") + "/kept") << "x";
    files.finished();
    queue.drain();

    EXPECT_EQ(files.status(), EXIT_IO);
    EXPECT_NE(files.problem().find(std::strerror(EISDIR)), std::string::npos) << files.problem();
    EXPECT_TRUE(files.outputs().empty());
    EXPECT_EQ(test_support::names_in(dir_), (std::set<std::string>{"part-1"}))
        << "the temporary file is removed";
}

}  // namespace
