#pragma once
// TWMScript: a compiled macro of the interpreting engine: its statement tree with a table of
// where each label stands.

#include "Internal/MacroLib/TWMProgramCounter.h"
#include "MacroLib/TWMAttribute.h"
#include "MacroLib/TWMError.h"
#include "MacroLib/TWMSyntaxTree.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TWMScript : public std::enable_shared_from_this<TWMScript> {
public:
    static std::shared_ptr<TWMScript> make(std::string name, TWMBlockRef statements, TWMAttributes attributes);

    const std::string& name() const { return name_; }
    const TWMAttributes& attributes() const { return attributes_; }
    const std::vector<TWSyntaxError>& parseErrors() const { return parseErrors_; }
    const TWMBlockRef& statements() const { return statements_; }
    // A root scope at the first statement of the script's own block.
    TWMProgramCounter::Scope rootScope() const;
    // Appends to `frames` the scopes that stand on the label (outermost first, the script's own
    // block as a root scope); false, with nothing appended, when the script has no such label.
    bool appendJumpTarget(const std::string& label, std::vector<TWMProgramCounter::Scope>& frames) const;

private:
    TWMScript() = default;
    void scanLabels();

    // Every nested block of the script that holds statements, entered from a statement of its
    // parent block: a label's scopes are its block's chain of parents, so the table grows with
    // the script, however deeply its labels are nested.
    struct NestedBlock {
        std::size_t parent;          // index into nestedBlocks_, or noParent for the script's own
        std::size_t statementIndex;  // of the entering statement in the parent block
        const TWMBlock* block;
        std::weak_ptr<const TWMBlock> blockRef;
    };
    static constexpr std::size_t noParent = SIZE_MAX;
    struct JumpTarget {
        std::size_t nestedBlock;  // where the label stands; noParent: the script's own block
        std::size_t statementIndex;
        std::int64_t line;
    };

    std::string name_;
    TWMAttributes attributes_;
    std::vector<TWSyntaxError> parseErrors_;
    TWMBlockRef statements_;
    std::vector<NestedBlock> nestedBlocks_;
    std::unordered_map<std::string, JumpTarget> jumpTargets_;
};
