/*
 * Tests how macro files in a folder become a macro context. A test writes files into a temporary
 * folder, makes a loader for a character name and asks it for the context, which reads the
 * character's file and whatever that file includes. The context is then ticked and given typed
 * lines, and the effects it returns show which macros were loaded. Failures surface in two places:
 * trouble with the folder or the character name goes to the reporting callback, while syntax and
 * include problems come out as an effect of the context's first tick.
 */
#include "Tarnwick/Macros/LiveMacroContentLoader.h"

#include "MacroLib/TWMTokenStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The macro folder lies one level below the temporary folder, so a test can put files beside it
// and check that they are neither read nor created.
class MacroFolder : public ::testing::Test {
protected:
    MacroFolder() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tw-macros.XXXXXX";
        folder = fs::path(::mkdtemp(pattern)) / "Macros";
        fs::create_directories(folder);
    }
    // Removing the parent also takes away what a test placed outside the macro folder.
    ~MacroFolder() override { fs::remove_all(folder.parent_path()); }

    // Replaces any earlier content. The stream is a temporary, so the file is flushed and closed
    // before the next statement can load it.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    // A missing file also reads as an empty string, so an empty result alone does not prove that
    // the file exists.
    std::string read(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Leaving out `where` means the fixture's folder, not the absence of a folder; the test
    // without a folder therefore calls create itself. The reporting callback captures the fixture,
    // so a loader must not outlive it.
    std::shared_ptr<LiveMacroContentLoader> loader(const std::string& character, bool byteCode = false,
                                                   std::optional<fs::path> where = std::nullopt) {
        return LiveMacroContentLoader::create(
            character, where ? where : std::optional<fs::path>(folder),
            [this](const std::string& line) { reported.push_back(line); }, [byteCode] { return byteCode; });
    }

    // The lines the triggered macro for `line` sends, after the first tick.
    static std::vector<std::string> send(MacroContextProtocol& context, const std::string& line) {
        // The effects of this tick are dropped, and parsing problems are among those of the first
        // one. A test that wants to see them has to tick the context itself before calling this.
        context.tick({});
        std::vector<std::string> out;
        for (const auto& effect : context.invokeTriggeredMacro({line, ""}).results.effects)
            out.push_back(describe(effect));
        return out;
    }

    fs::path folder;
    // Lines from the loader's own callback; parsing problems do not arrive here.
    std::vector<std::string> reported;
};

TEST_F(MacroFolder, AnEmptyFolderGetsTheCharacterFileAndTheSharedDefaults) {
    auto context = loader("Bob")->macroContext();
    EXPECT_EQ(read("Bob"),
              "// This macro file will be loaded for the player it is named after.\n\ninclude \"Default\"");
    const std::string defaults = read("Default");
    EXPECT_EQ(std::count(defaults.begin(), defaults.end(), '\n'), 17);
    EXPECT_TRUE(
        defaults.starts_with("\"??\"     \"/help \"       @text \"\\r\"\n\"aa\"     \"/action \"     @text \"\\r\""));
    // Bob's file holds nothing but the include, so this macro can only have come through it: "aa"
    // triggers, @text stands for "waves", and "/action " goes before it.
    EXPECT_EQ(send(*context, "aa waves"), (std::vector<std::string>{".sendMessage(\"/action waves\", false)"}));
    EXPECT_TRUE(reported.empty());
}

// A file of zero bytes counts as existing and is not filled with defaults, so "aa" triggers
// nothing.
TEST_F(MacroFolder, ExistingFilesAreLeftAlone) {
    write("Bob", "");
    write("Default", "");
    auto context = loader("Bob")->macroContext();
    EXPECT_EQ(read("Bob"), "");
    EXPECT_EQ(read("Default"), "");
    EXPECT_TRUE(send(*context, "aa waves").empty());
}

TEST_F(MacroFolder, EachFileIsReadOnceSoIncludeCyclesEnd) {
    write("Bob", "include Default\ninclude Default\ninclude Other\n\"hi\" hello \\r");
    write("Default", "\"aa\" from default \\r");
    write("Other", "include Bob\n\"yo\" other \\r");
    auto context = loader("Bob")->macroContext();
    EXPECT_EQ(send(*context, "yo"), (std::vector<std::string>{".sendMessage(\"other\", false)"}));
    // No duplicate-macro problems: the second reads were empty.
    const auto effects = context->tick({}).effects;
    EXPECT_TRUE(effects.empty());
}

// Both '../outside' and 'sub/inner' name files that exist, so their refusal rests on the form of
// the name. A plain name without a file, 'Missing', gets a different message.
TEST_F(MacroFolder, IncludeNamesStayInsideTheFolder) {
    fs::create_directories(folder / "sub");
    write("sub/inner", "\"in\" inner \\r");
    std::ofstream(folder.parent_path() / "outside") << "\"out\" outside \\r";
    write("Bob", "include ../outside\ninclude sub/inner\ninclude \"..\"\ninclude Missing\n");
    write("Default", "");
    auto context = loader("Bob")->macroContext();
    // Ticked directly, because the first tick carries the problems. They come in the order of the
    // include lines, so index 2 is the one for "..".
    MacroInvocationResult first = context->tick({});
    ASSERT_EQ(first.effects.size(), 1u);
    const auto& problems = std::get<MacroEffect::reportParsingProblems>(first.effects[0].value).errors;
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(
        problems[0].message,
        "Something went wrong importing '../outside': '../outside' is not the name of a file in the macro folder");
    EXPECT_EQ(problems[1].message,
              "Something went wrong importing 'sub/inner': 'sub/inner' is not the name of a file in the macro folder");
    EXPECT_EQ(problems[3].message, "Something went wrong importing 'Missing': MacroFileDoesNotExistError()");
    // Had the outside file been read in spite of the reported problem, "out" would trigger its
    // macro.
    EXPECT_TRUE(context->invokeTriggeredMacro({"out", ""}).results.effects.empty());
}

TEST_F(MacroFolder, MacRomanAndUtf8FilesBothRead) {
    write("Bob", "\"hi\" caf\x8E \\r");  // é in Mac OS Roman
    write("Default", "");
    // A lone 8E is not valid UTF-8, so the file has to be taken as Mac OS Roman, and the text sent
    // is the UTF-8 form C3 A9.
    EXPECT_EQ(send(*loader("Bob")->macroContext(), "hi"),
              (std::vector<std::string>{".sendMessage(\"caf\xC3\xA9\", false)"}));
    // Read as Mac OS Roman, these two bytes would be two other characters, so valid UTF-8 must
    // win. The new loader reads the rewritten file.
    write("Bob", "\"hi\" caf\xC3\xA9 \\r");
    EXPECT_EQ(send(*loader("Bob")->macroContext(), "hi"),
              (std::vector<std::string>{".sendMessage(\"caf\xC3\xA9\", false)"}));
}

// A refused name still yields a usable context, but an empty one: neither the shared defaults nor
// the built-in macros step in.
TEST_F(MacroFolder, CharacterNamesThatAreNoPlainFileNameLoadNothing) {
    auto context = loader("../Bob")->macroContext();
    EXPECT_FALSE(fs::exists(folder.parent_path() / "Bob"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "* An error occurred: '../Bob' is not the name of a file in the macro folder");
    EXPECT_TRUE(send(*context, "aa x").empty());
}

TEST_F(MacroFolder, AFolderThatCannotBeWrittenIsReported) {
    write("plain", "a file where a folder should be");
    // A folder cannot be made beneath a plain file, whatever the user's rights, so this fails for
    // root too. Writing the two default files and then loading each add one report.
    auto context = loader("Bob", false, folder / "plain" / "deeper")->macroContext();
    ASSERT_EQ(reported.size(), 3u);
    // The ends of these two lines are left unchecked, since they hold the cause of the failure.
    EXPECT_TRUE(reported[0].starts_with("* An error occurred while creating a default macro file for Bob.: "));
    EXPECT_TRUE(reported[1].starts_with("* An error occurred while creating a shared default macro file.: "));
    EXPECT_EQ(reported[2], "* An error occurred: MacroFileDoesNotExistError()");
}

TEST_F(MacroFolder, TheEngineFollowsThePreferenceAndReloadsReplaceTheContext) {
    // Adding "abc" to the number 1 is the error the two engines treat differently. The count of
    // effects from a single invocation tells them apart: two with byte code, one without.
    write("Bob", "\"go\" {\nset n 1\nset n + abc\nn \\r\n}");
    write("Default", "");
    // The byte-code engine reports the error without waiting and sends the line in the same run.
    auto byteCode = loader("Bob", true);
    EXPECT_EQ(send(*byteCode->macroContext(), "go").size(), 2u);
    auto original = loader("Bob", false);
    auto first = original->macroContext();
    EXPECT_EQ(send(*first, "go").size(), 1u);
    // A reload reads the files afresh into a new context.
    write("Bob", "\"new\" fresh \\r");
    original->load(folder);
    auto second = original->macroContext();
    // `first` is still held here, so the new context cannot have been given the same address by
    // chance.
    EXPECT_NE(second, first);
    EXPECT_EQ(send(*second, "new"), (std::vector<std::string>{".sendMessage(\"fresh\", false)"}));
    EXPECT_TRUE(send(*second, "go").empty());
}

// A careless file: after a small macro, one line of two million letters, and an include whose
// name is a path of a hundred thousand. The file loads, its macro works, and the problems quote
// only the first bytes of those names.
TEST_F(MacroFolder, AGiantLineLoadsAndItsProblemsQuoteAnExcerpt) {
    // The excerpt is 80 bytes of the name followed by the three UTF-8 bytes of an ellipsis.
    const std::string cut = std::string(80, 'x') + "\xE2\x80\xA6";
    write("Bob", "include Default\ninclude " + std::string(100000, 'x') + "/y");
    write("Default", "\"aa\" \"/action \" @text \"\\r\"\n" + std::string(2'000'000, 'x') + "\n");
    auto context = loader("Bob")->macroContext();
    std::vector<TWSyntaxError> problems;  // told at the first tick
    // This has to come before `send`, which would drop the effects of the first tick.
    for (const auto& effect : context->tick({}).effects) {
        if (const auto* report = std::get_if<MacroEffect::reportParsingProblems>(&effect.value))
            problems = report->errors;
    }
    EXPECT_EQ(send(*context, "aa waves"), (std::vector<std::string>{".sendMessage(\"/action waves\", false)"}));
    EXPECT_EQ(problems, (std::vector<TWSyntaxError>{
                            {"Macro '" + cut + "' does not have a body", {"Default", 2}},
                            {"Something went wrong importing '" + cut + "': '" + cut +
                                 "' is not the name of a file in the macro folder",
                             {"Bob", 2}},
                        }));
    EXPECT_TRUE(reported.empty());
}

// With no folder at all there are no files to read or create, and "mm" comes from the macros built
// into the program.
TEST(MacroLoadingWithoutFolder, UsesTheBuiltInMacros) {
    auto loader = LiveMacroContentLoader::create(
        "Bob", std::nullopt, [](const std::string&) {}, [] { return false; });
    auto context = loader->macroContext();
    context->tick({});
    const auto result = context->invokeTriggeredMacro({"mm", ""});
    EXPECT_TRUE(result.wasInvoked);
    // `at` throws on an empty list, which fails the test instead of reading past the end.
    EXPECT_EQ(describe(result.results.effects.at(0)), ".sendMessage(\"/money\", false)");
}

}  // namespace
