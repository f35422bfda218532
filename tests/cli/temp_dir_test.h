// A test fixture with a fresh temporary folder, removed after each test, named with `prefix`.
#ifndef RULOX_TESTS_CLI_TEMP_DIR_TEST_H
#define RULOX_TESTS_CLI_TEMP_DIR_TEST_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class TempDirTest : public ::testing::Test {
protected:
    explicit TempDirTest(const char *prefix) : prefix_(prefix) {}

    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The path of `name` in the folder.
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

#endif // RULOX_TESTS_CLI_TEMP_DIR_TEST_H
