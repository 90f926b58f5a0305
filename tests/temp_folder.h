// A test fixture with a fresh temporary folder, removed with everything in it
// after each test, and the names of the files in a folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace test_support {

// The names of the files in folder dir (it must exist).
inline std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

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

    // Writes a file named name inside the folder holding bytes; its path.
    std::string put_file(const std::string &name, const std::vector<unsigned char> &bytes) const
    {
        write_file(path(name), bytes);
        return path(name);
    }

    std::string dir_;
};

}  // namespace test_support
