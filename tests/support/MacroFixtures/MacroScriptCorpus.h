#pragma once
// Macro files that exercise every statement kind, the built-ins and the context's calls. The
// engine differential test runs them through both engines; the parser fuzz target starts from
// them.

#include <string>
#include <vector>

struct MacroCorpusScript {
    std::string name;
    std::string text;
};

const std::vector<MacroCorpusScript>& macroScriptCorpus();

// The body of a macro (without its name and braces): a chain of `branches` if/else-if branches,
// each with a label, the last also with the message last; then the message done. Run with the
// text jump it jumps to the last label first; else it runs the last branch. Each else-if nests
// one level deeper in the syntax tree.
std::string longElseIfChain(int branches);
