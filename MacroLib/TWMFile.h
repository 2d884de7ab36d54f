#pragma once
// A parsed macro file: its named macros, its setup statements (those outside any macro, with
// those of included files at the place of their include) and every problem found.

#include "MacroLib/TWMSyntaxTree.h"

#include <map>
#include <string>
#include <vector>

struct TWMFile {
    // Keyed by the name as written, quotes put back for quoted names ("\"aa\"", "'brb'").
    std::map<std::string, TWMBlockRef> namedMacros;
    TWMBlockRef setupStatements = makeBlock({});
    std::vector<TWSyntaxError> parseErrors;

    // No macros, no statements, no errors.
    static const TWMFile& empty();
    // The built-in macros used when there is no macro folder: twenty triggered macros ("qq",
    // "aa", "mm", ...) that send a slash command, most of them followed by the rest of the line.
    static const TWMFile& builtInFallback();
};

// Supplies the text of an included file; throws (a std::exception) when it cannot.
class MacroImportHandler {
public:
    virtual ~MacroImportHandler() = default;
    virtual std::string contents(const std::string& fileName) = 0;
};
