/*
 * Supplies an in-memory label set and folds an interpreter's optional list of sidebar lines into
 * one value that tests can compare. consumeLine wraps a raw line, passes it to a processor and
 * turns the result into an Answer, which the stream operator prints when a comparison fails. In
 * FakeLabels only status depends on data; the other queries give fixed answers and the changing
 * calls do nothing.
 */
#pragma once
// Helpers for the server-text interpreter tests: a label set held in memory and a compact way
// to state what an interpreter answers for a line.

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/MessageProcessor.h"
#include "Tarnwick/GameState/TWGameState.h"

class FakeLabels final : public LabelConfigurationProtocol {
public:
    // Public so that tests can set statuses directly; setLabel, block and ignore have no effect on
    // it.
    std::map<std::string, LabelStatus> statuses;

    static std::shared_ptr<FakeLabels> with(std::map<std::string, LabelStatus> statuses) {
        auto labels = std::make_shared<FakeLabels>();
        labels->statuses = std::move(statuses);
        return labels;
    }
    std::vector<std::string> allLabels() const override { return {"red"}; }
    std::optional<LabelColor> color(const std::string&) const override { return std::nullopt; }
    void cycleLabel(const std::string&, bool) override {}
    LabelStatus status(const std::string& name) const override {
        auto found = statuses.find(name);
        // A name that is not in the map counts as unlabelled and is no error.
        return found == statuses.end() ? LabelStatus::notLabeled() : found->second;
    }
    std::optional<std::string> label(const std::string&) const override { return std::nullopt; }
    void setLabel(const std::string&, const std::string&) override {}
    void removeLabel(const std::string&) override {}
    void block(const std::string&) override {}
    void ignore(const std::string&) override {}
};

// "Alice" and "Bob" are labelled, "Mallory" is blocked.
inline std::shared_ptr<FakeLabels> friendLabels() {
    return FakeLabels::with({{"Alice", LabelStatus::labeled("red")},
                             {"Bob", LabelStatus::labeled("blue")},
                             {"Mallory", LabelStatus::blocked()}});
}

// What an interpreter answers for a line.
struct Answer {
    // An absent answer is a result without a value, a hidden one an empty list, and a shown one a
    // list with a line in it.
    enum class Kind { absent, hidden, shown };
    Kind kind = Kind::absent;
    SidebarMessage message;

    static Answer absent() { return {}; }
    static Answer hidden() { return {Kind::hidden, {}}; }
    static Answer shown(std::string text, SidebarMessage::MessageType type, bool isFriend = false) {
        return {Kind::shown, SidebarMessage{std::move(text), type, isFriend}};
    }
    // The missing value must be tested first, since the list can only be read when there is one.
    static Answer of(const std::optional<std::vector<SidebarMessage>>& result) {
        if (!result) return absent();
        if (result->empty()) return hidden();
        // Every interpreter answers with at most one line.
        if (result->size() != 1) return {Kind::shown, SidebarMessage{"<several lines>", {}, false}};
        return {Kind::shown, result->front()};
    }
    bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    switch (answer.kind) {
    case Answer::Kind::absent: return out << "absent";
    case Answer::Kind::hidden: return out << "hidden";
    case Answer::Kind::shown:
        return out << "shown(\"" << answer.message.message << "\", " << describe(answer.message.type)
                   << (answer.message.isFriend ? ", friend)" : ")");
    }
    return out;
}

// The processor belongs to the caller and is not reset here, so successive lines reach the same
// object.
inline Answer consumeLine(MessageProcessor& processor, const std::string& line) {
    return Answer::of(processor.consume(TaggedServerMessage(line)));
}

using Type = SidebarMessage::MessageType;
