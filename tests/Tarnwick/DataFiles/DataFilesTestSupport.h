/*
 * Builds data files in memory for tests, provides a scratch directory on disk, and checks thrown
 * resource errors. A builder's bytes pass through coreOf into a shared core, which imageFileOf
 * wraps as an image file, so such a test needs no fixture on disk. The two macros run a statement
 * and examine the TWResourceFileError it throws. A statement that finishes normally is recorded as
 * a failure without stopping the test, and an exception of another type passes through them.
 */
#pragma once
// Small helpers shared by the data-file tests.

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

// The bytes come from memory, so the /tmp path need not exist. It only gives the core a path to
// report, for instance in the message for a refused file.
inline std::shared_ptr<const TWFileCore> coreOf(const datafixtures::Bytes& bytes, std::string name = "test.twdata") {
    return std::make_shared<const TWFileCore>(bytes, "/tmp/" + name);
}

inline std::shared_ptr<TWImageFile> imageFileOf(const datafixtures::ImageFileBuilder& builder) {
    return std::make_shared<TWImageFile>(coreOf(builder.build()));
}

// A fresh directory removed at the end of the test.
class TempDirectory {
public:
    TempDirectory() {
        std::random_device random;
        // The process id separates test processes running side by side, and the random number
        // separates directories made by one process. create_directories accepts an existing
        // directory, so freshness rests on this name.
        path_ = std::filesystem::temp_directory_path() /
                ("tw-datafiles-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the process. Locals are destroyed in reverse order, so declare this
    // before objects that use files inside it.
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Expects `statement` to throw TWResourceFileError::resourceNotFound(type, id).
#define EXPECT_RESOURCE_NOT_FOUND(statement, typeText, expectedId)                                      \
    do {                                                                                                \
        try {                                                                                           \
            statement;                                                                                  \
            ADD_FAILURE() << "no error thrown";                                                         \
        } catch (const TWResourceFileError& error) {                                                    \
            EXPECT_EQ(error, TWResourceFileError::resourceNotFound(fourCharCode(typeText), expectedId)) \
                << describe(error);                                                                     \
        }                                                                                               \
    } while (0)

// Expects `statement` to throw TWResourceFileError::unknown whose message contains `part`.
#define EXPECT_UNKNOWN_ERROR(statement, part)                                               \
    do {                                                                                    \
        try {                                                                               \
            statement;                                                                      \
            ADD_FAILURE() << "no error thrown";                                             \
        } catch (const TWResourceFileError& error) {                                        \
            EXPECT_EQ(error.kind(), TWResourceFileError::Kind::unknown) << describe(error); \
            EXPECT_NE(error.message().find(part), std::string::npos) << error.message();    \
        }                                                                                   \
    } while (0)
