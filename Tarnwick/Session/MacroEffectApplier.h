#pragma once
// MacroEffectApplier: carries out the effects of a macro run for a live session, in order:
// lines for the client commands or the server, sidebar lines and errors, moves, and changes of the
// typed-line box; then marks whether macros still run. The result's sidebar lines reach the
// session log as one batch, so a macro's burst of output costs the views one append. Main queue
// only.

#include "MacroLib/MacroInvocationResult.h"
#include "MacroLib/TWMError.h"
#include "Tarnwick/Session/SessionInterfaces/TypedLineTextBox.h"
#include "Tarnwick/Session/SessionViews/MacroEffectsSessionView.h"

#include <memory>
#include <string>
#include <vector>

class MacroEffectApplier {
public:
    MacroEffectApplier(std::weak_ptr<MacroEffectsSessionView> owner, std::weak_ptr<TypedLineTextBox> textBox);

    void applyMacroResult(const MacroInvocationResult& result);
    // The text box's whole text and its selection (the whole text when nothing is selected).
    MacroInputText macroInputText() const;

    // "⚠️ There may be bugs in your macros:\n" and the errors grouped by file.
    static std::string parsingProblemsMessage(const std::vector<TWSyntaxError>& errors);

private:
    // Posts the move, or adds the reason it is refused to `notices`.
    static void postMove(const std::shared_ptr<MacroEffectsSessionView>& owner, const std::string& speed,
                         const std::string& direction, std::vector<std::string>& notices);
    // Inserts at the box's selection, with a space on either side where the neighbour is no space.
    static void insertWithSpacing(TypedLineTextBox& box, const std::string& newInput);

    const std::weak_ptr<MacroEffectsSessionView> owner_;
    const std::weak_ptr<TypedLineTextBox> textBox_;
};
