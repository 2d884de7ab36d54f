// Writes the macro script corpus as seeds of the parser fuzz target.

#include "tests/support/MacroFixtures/MacroScriptCorpus.h"

#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "MacroParserFuzz";
    std::filesystem::create_directories(folder);
    for (const auto& script : macroScriptCorpus())
        std::ofstream(folder / (script.name + ".macro"), std::ios::binary) << script.text;
    // Each else-if nests the syntax tree one level deeper (within the 4096 bytes the fuzz runs
    // allow); mutations can lengthen the chain.
    std::ofstream(folder / "long-else-if-chain.macro", std::ios::binary)
        << "\"go\" {\n" + longElseIfChain(120) + "}\n";
    return 0;
}
