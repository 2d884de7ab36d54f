/*
 * Checks that application file paths follow XDG_DATA_HOME and fall back to .local/share when it is
 * unset.
 */
#include "Tarnwick/Accounts/ApplicationSupportFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(ApplicationSupport, FilesLiveUnderTheXdgDataFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards that pointer
    // only tells whether the variable was set and needs restoring.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/tw-data-home", 1);
    EXPECT_EQ(applicationSupportFileURL("Movies"), std::filesystem::path("/tmp/tw-data-home/Tarnwick/Movies"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/tw-data-home"));  // nothing is created
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(applicationSupportFileURL("TW_Images.twdata").filename(), "TW_Images.twdata");
    EXPECT_NE(applicationSupportFileURL("x").string().find("/.local/share/Tarnwick/"), std::string::npos);
    if (saved) ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
}
}  // namespace
