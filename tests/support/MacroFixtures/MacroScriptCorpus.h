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
