/*
 * Checks text logs on a real file system: where a log lies, how a character name becomes a folder
 * name, and what is reported when a folder or a write fails. TextLogFile::start yields a file, or
 * an empty result after reporting why; the reports are collected in a vector so that their
 * wording, number and order can be compared. Start times are built from local calendar fields, so
 * the expected file names do not depend on the machine's time zone.
 */
#include "Tarnwick/Auxiliary/TextLogFile.h"
#include "tests/Tarnwick/Accounts/TempFolder.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <ctime>

namespace fs = std::filesystem;

namespace {

// Takes the calendar values as written and shifts them to what std::tm counts: years from 1900 and
// months from 0, so 2024 and 3 become 124 and 2. The -1 lets mktime work out daylight saving for
// that date; a fixed value could move the hour in the file name.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Lists regular files only, relative to the folder. Directory iteration has no fixed order, so
// compare the result as a list only when one file is expected.
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder));
    return files;
}

}  // namespace

TEST(TextLogFile, NamedAfterCharacterAndStartTime) {
    EXPECT_EQ(TextLogFile::fileName(localTime(2024, 3, 7, 21, 5, 1)), "TW Log 2024:03:07 21.05.01.txt");
    TempFolder folder;
    std::vector<std::string> reports;
    auto file = TextLogFile::start(folder.path(), "Sir Alf", localTime(2024, 3, 7, 9, 5, 1),
                                   [&](const std::string& text) { reports.push_back(text); });
    ASSERT_TRUE(file);
    file->write("* Recording started.\n");
    file->write("Bob says, \"hi\"\n");
    file.reset();
    EXPECT_TRUE(reports.empty());
    const fs::path expected = folder.path() / "Sir Alf" / "TW Log 2024:03:07 09.05.01.txt";
    EXPECT_EQ(readFile(expected), "* Recording started.\nBob says, \"hi\"\n");

    // A second log-in within the same second empties the file.
    auto again = TextLogFile::start(folder.path(), "Sir Alf", localTime(2024, 3, 7, 9, 5, 1), {});
    ASSERT_TRUE(again);
    again.reset();
    EXPECT_EQ(readFile(expected), "");
}

TEST(TextLogFile, NamesFromOutsideStayOneComponentInsideTheFolder) {
    // Slashes, backslashes and control bytes become underscores, and so does a leading dot; later
    // dots stay. "../../etc" thus turns into "_." for the first two dots, "_" for the slash, then
    // "..", "_" and "etc". The case with a zero byte passes its length, 5, because the literal
    // would otherwise end at that byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Bob", "Bob"},
        {"../../etc", "_._.._etc"},
        {"..", "_."},
        {".", "_"},
        {"", ""},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {std::string("a\nb\0c", 5), "a_b_c"},
        {".hidden", "_hidden"},
    };
    for (const auto& [name, folderName] : cases) EXPECT_EQ(TextLogFile::folderName(name), folderName) << name;
    // The limit is 255 bytes, not characters. In the second name the two-byte é takes bytes 255
    // and 256, so a plain cut would leave its first half; the result falls back to 254.
    const std::string longName(300, 'x');
    EXPECT_EQ(TextLogFile::folderName(longName).size(), 255u);
    const std::string accents = std::string(254, 'x') + "é";  // 256 bytes: the é is not cut in half
    EXPECT_EQ(TextLogFile::folderName(accents), std::string(254, 'x'));

    TempFolder folder;
    // The logs folder does not exist yet, so start has to create it as well as the character's
    // folder.
    auto file = TextLogFile::start(folder.path() / "logs", "../../escape", std::chrono::system_clock::now(), {});
    ASSERT_TRUE(file);
    // Two levels up from the file must be logs itself. Followed literally, the name would lead out
    // of the temporary folder, and the count below would be 0.
    EXPECT_EQ(file->path().parent_path().parent_path(), folder.path() / "logs");
    EXPECT_EQ(filesBelow(folder.path()).size(), 1u);
}

// A movie whose player has no name: its log lies in the chosen folder itself, also when that
// folder is a link the player chose (only the character's subfolder must not be one).
TEST(TextLogFile, WithoutACharacterNameTheLogLiesInTheChosenFolder) {
    TempFolder folder;
    const auto start = localTime(2024, 3, 7, 9, 5, 1);
    auto file = TextLogFile::start(folder.path() / "logs", "", start, {});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), folder.path() / "logs" / "TW Log 2024:03:07 09.05.01.txt");

    TempFolder elsewhere;
    fs::create_directory_symlink(elsewhere.path(), folder.path() / "linked");
    std::vector<std::string> reports;
    auto linked = TextLogFile::start(folder.path() / "linked", "", start,
                                     [&](const std::string& text) { reports.push_back(text); });
    ASSERT_TRUE(linked);
    EXPECT_TRUE(reports.empty());
    // Listing the link's target shows that the file was written through the link.
    EXPECT_EQ(filesBelow(elsewhere.path()), std::vector<fs::path>{"TW Log 2024:03:07 09.05.01.txt"});
}

TEST(TextLogFile, AFileOrALinkInPlaceOfTheFolderIsReported) {
    TempFolder folder;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // start meets it.
    std::ofstream(folder.path() / "Bob") << "not a folder";
    std::vector<std::string> reports;
    auto report = [&](const std::string& text) { reports.push_back(text); };
    EXPECT_FALSE(TextLogFile::start(folder.path(), "Bob", std::chrono::system_clock::now(), report));
    EXPECT_EQ(reports, std::vector<std::string>{"* Failed to create text log folder contains a file named 'Bob'."});

    TempFolder elsewhere;
    // The link leads to a real, empty folder, so following it would succeed; the refusal has to
    // come from looking at the link itself.
    fs::create_directory_symlink(elsewhere.path(), folder.path() / "Ann");
    reports.clear();
    EXPECT_FALSE(TextLogFile::start(folder.path(), "Ann", std::chrono::system_clock::now(), report));
    EXPECT_EQ(reports, std::vector<std::string>{"* Failed to create text log folder contains a file named 'Ann'."});
    // The refusal comes before anything is created behind the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(TextLogFile, FolderThatCannotBeMadeReportsFolderAndFile) {
    TempFolder folder;
    std::ofstream(folder.path() / "plain") << "a file where the log folder should be";
    std::vector<std::string> reports;
    // Here the chosen folder is itself a plain file, so no subfolder can be made in it. Unlike a
    // blocked character folder, which gives one report, this gives two: the folder's failure, then
    // the file's.
    EXPECT_FALSE(TextLogFile::start(folder.path() / "plain", "Bob", std::chrono::system_clock::now(),
                                    [&](const std::string& text) { reports.push_back(text); }));
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "* Failed to create text log folder for 'Bob'.: Not a directory");
    EXPECT_EQ(reports[1], "* Failed to create text log file: Not a directory");
}

// A full disk: the player is told once that lines are not being saved, not on every line, and
// once more when writing works again; the lines after that are in the file.
TEST(TextLogFile, AFullDiskIsToldOnceAndSoIsItsEnd) {
    TempFolder folder;
    std::vector<std::string> reports;
    auto file = TextLogFile::start(folder.path(), "Bob", std::chrono::system_clock::now(),
                                   [&](const std::string& text) { reports.push_back(text); });
    ASSERT_TRUE(file);
    file->write("before\n");
    {
        // The limit equals the file's present size, so not one more byte fits. It ends with this
        // scope, which lets the writes below succeed.
        FileSizeLimit full(fs::file_size(file->path()));
        for (int i = 0; i < 5; ++i) file->write("lost\n");
        EXPECT_EQ(reports, std::vector<std::string>{"* Failed to write the text log: File too large. Lines are not "
                                                    "being saved until writing works again."});
    }
    file->write("after\n");
    file->write("and on\n");
    // The first successful write adds the second report; the next one adds none.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back(), "* The text log is being saved again.");
    // Lines refused during the failure are dropped, not kept for later. The log is still open
    // here, so its lines must reach the file without waiting for it to close.
    EXPECT_EQ(readFile(file->path()), "before\nafter\nand on\n");
}
