/*
 * Turns the effects of a macro run into calls on the session and the typed-line box.
 * applyMacroResult walks them in order: box changes and move events are made at once, sidebar text
 * gathers in a notice list, and lines that the client commands pass on gather for one send on a
 * later main-queue turn. macroInputText goes the other way and reads the box. Session and box are
 * held weakly, so work for one that is gone is skipped.
 */
#include "Tarnwick/Session/MacroEffectApplier.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/SessionInterfaces/MainWindowPort.h"
#include "Tarnwick/Session/SessionWindows.h"
#include "Tarnwick/Session/TWSessionLog.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace {

bool isWhiteSpaceBefore(const std::string& text, std::size_t position) {
    if (position == 0) return true;
    std::size_t start = position - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view character(text.data() + start, position - start);
    return character == " " || character == "\t" || character == "\n" || character == "\r" || character == "\u00A0" ||
           character == "\u2028" || character == "\u3000";
}

// Finds the end of the character that starts at `position`, then lets isWhiteSpaceBefore judge it,
// so both directions share one list of spaces.
bool isWhiteSpaceAt(const std::string& text, std::size_t position) {
    std::size_t end = position + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return isWhiteSpaceBefore(text, std::min(end, text.size()));
}

}  // namespace

MacroEffectApplier::MacroEffectApplier(std::weak_ptr<MacroEffectsSessionView> owner, std::weak_ptr<TypedLineTextBox> textBox)
    : owner_(std::move(owner)), textBox_(std::move(textBox)) {}

MacroInputText MacroEffectApplier::macroInputText() const {
    auto box = textBox_.lock();
    if (!box) return {};
    const std::string text = box->text();
    const auto range = box->selectedRange();
    // Offsets are bytes. A range starting past the end falls through to the whole text, and substr
    // cuts a length that runs over.
    if (range.length > 0 && range.location < text.size()) {
        return {text, text.substr(range.location, range.length)};
    }
    return {text, text};
}

// Keeps files in the order of their first error, which the sorted map alone would lose: errors in
// b:3, a:1, b:9 print as b:3, b:9, a blank line, then a:1. The map holds pointers into `errors`,
// valid only during this call.
std::string MacroEffectApplier::parsingProblemsMessage(const std::vector<TWSyntaxError>& errors) {
    std::vector<std::string> files;
    std::map<std::string, std::vector<const TWSyntaxError*>> byFile;
    for (const auto& error : errors) {
        auto& list = byFile[error.location.file];
        if (list.empty()) files.push_back(error.location.file);
        list.push_back(&error);
    }
    std::string text = "\u26A0\uFE0F There may be bugs in your macros:\n";
    for (const auto& file : files) {
        for (const auto* error : byFile[file]) {
            text += "\n[" + file + ":" + std::to_string(error->location.line) + "] " + error->message;
        }
        text += "\n";
    }
    return text;
}

// `owner` must not be null. Speed is checked before direction, so when both are wrong only the
// speed is reported.
void MacroEffectApplier::postMove(const std::shared_ptr<MacroEffectsSessionView>& owner, const std::string& speedText,
                                  const std::string& directionText, std::vector<std::string>& notices) {
    const auto speed = moveCommandSpeedFromRawValue(speedText);
    if (!speed) {
        notices.push_back("\u2022 MACRO Syntax Error\nmove walk/run <direction>\n'" + speedText +
                                   "' is not 'walk' or 'run'");
        return;
    }
    // The macros' words are exact: only the sixteen lower-case direction words count.
    std::optional<MoveCommandDirection> direction;
    // A word with a capital or any other character, such as "North", never reaches the lookup and
    // is refused below.
    if (std::all_of(directionText.begin(), directionText.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        direction = moveCommandDirection(directionText);
    }
    if (!direction) {
        notices.push_back("\u2022 MACRO Syntax Error\nmove " + std::string(rawValue(*speed)) +
                                   " <direction>\n'" + directionText + "' is not a recognized direction");
        return;
    }
    owner->notificationCenter().postEvent(MoveCommandRequested{MoveCommandParameter::Move{*speed, *direction}},
                                          owner->notificationObject());
}

// With "givesword", the caret at 4 and the input "big", the box gets " big " and reads "give big
// sword". At either end of the text no space is added on that side.
void MacroEffectApplier::insertWithSpacing(TypedLineTextBox& box, const std::string& newInput) {
    const std::string text = box.text();
    auto range = box.selectedRange();
    // The location is clamped first: the next line subtracts it from the size, and the unsigned
    // result would wrap if it were larger.
    range.location = std::min(range.location, text.size());
    range.length = std::min(range.length, text.size() - range.location);
    std::string insertion = newInput;
    if (range.location > 0 && !isWhiteSpaceBefore(text, range.location)) insertion = " " + insertion;
    const std::size_t after = range.location + range.length;
    if (after < text.size() && !isWhiteSpaceAt(text, after)) insertion += " ";
    box.replaceRange(range, insertion);
}

void MacroEffectApplier::applyMacroResult(const MacroInvocationResult& result) {
    dispatchPreconditionOnMain();
    auto owner = owner_.lock();
    auto box = textBox_.lock();
    std::vector<std::string> forServer;
    std::vector<std::string> notices;  // for the session log, in effect order
    // Clears the list even when there is no log, so notices are dropped then, not kept for a later
    // flush. Two sidebar messages, a sendMessage and a third message make two appends.
    const auto flushNotices = [&] {
        if (owner && owner->log() && !notices.empty()) owner->log()->appendClientMessages(notices);
        notices.clear();
    };
    for (const auto& effect : result.effects) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, MacroEffect::sendMessage>) {
                    // A client command may write to the log itself: what came before goes first.
                    flushNotices();
                    // process returns true when the line was not consumed, so only those lines are
                    // kept for the server. Without a processor the line is not sent at all.
                    if (owner && owner->localCommandProcessor() && owner->localCommandProcessor()->process(e.message)) {
                        forServer.push_back(e.message);
                    }
                    // The echo does not depend on who took the line: a client command is shown in
                    // the box too.
                    if (e.echo && box) {
                        box->setText(e.message);
                        box->selectAll();
                    }
                } else if constexpr (std::is_same_v<E, MacroEffect::sidebarMessage>) {
                    if (owner) notices.push_back(e.message);
                } else if constexpr (std::is_same_v<E, MacroEffect::sidebarError>) {
                    if (owner) notices.push_back("* An error occurred: " + describe(e.error));
                } else if constexpr (std::is_same_v<E, MacroEffect::reportParsingProblems>) {
                    if (owner && !e.errors.empty()) notices.push_back(parsingProblemsMessage(e.errors));
                } else if constexpr (std::is_same_v<E, MacroEffect::move>) {
                    // The event is posted during the walk while server lines wait until after it,
                    // so a move listed after a sendMessage is still posted before that line is
                    // sent.
                    if (owner) postMove(owner, e.speed, e.direction, notices);
                } else if constexpr (std::is_same_v<E, MacroEffect::echoInput>) {
                    if (box) {
                        box->setText(e.newInput);
                        box->selectAll();
                    }
                } else if constexpr (std::is_same_v<E, MacroEffect::insertInput>) {
                    if (box) insertWithSpacing(*box, e.newInput);
                } else if constexpr (std::is_same_v<E, MacroEffect::moveStop>) {
                    if (owner)
                        owner->notificationCenter().postEvent(MoveCommandRequested{MoveCommandParameter::Stop{}},
                                                              owner->notificationObject());
                }
            },
            effect.value);
    }
    flushNotices();
    if (owner && !forServer.empty()) {
        // The state is read after all effects have run; if the session is not active by then, the
        // gathered lines are dropped. `active` points into this local copy, so the closure takes
        // the connection itself and not the pointer.
        const auto state = owner->state();
        if (const auto* active = state.as<GameSessionState::active>()) {
            DispatchQueue::main()->async([connection = active->connection, forServer = std::move(forServer)] {
                connection->send(forServer, false);
            });
        }
    }
    // Runs even for an empty effect list, so a result that only says macros have stopped still
    // updates the window.
    if (owner) owner->windows().mainWindow().setMacrosRunning(result.macroRunning);
}
