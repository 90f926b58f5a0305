// A test fixture with a fresh temporary folder, removed with everything in it
// after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace test_support {

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "g729a-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The path of a file named name inside the folder.
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
};

}  // namespace test_support
