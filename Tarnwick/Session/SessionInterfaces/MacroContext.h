#pragma once
// What a game session asks of the macro language: the macro context of a logged-in character,
// the loader that makes it, and the values that pass between them. The macro engine implements
// these; until a character's macros are loaded (or when none exist) the session uses
// NoMacroContext, which answers every call as if no macro matched.

#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/GameState/TWGameState.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

enum class MacroCancellationReason { click, key, server };

// Item slots as the macros see them: the data file's slots, case for case.
using MacroItemSlot = ItemSlot;

struct MacroInventoryItem {
    std::string displayName;
    std::string itemName;
    std::int64_t sequence = 0;
    std::optional<std::string> itemCustomName;
    bool equipped = false;
    MacroItemSlot slot = MacroItemSlot::invalid;
    bool operator==(const MacroInventoryItem&) const = default;
};

// What one macro tick sees of the game.
struct MacroTickData {
    std::vector<MacroInventoryItem> inventory;
    std::optional<std::string> selectedCharacterName;
    std::string playerMobileName;
    std::optional<NameSet> onlineList;  // none while a new list is coming in
    NameSet incomingShares;
    NameSet outgoingShares;
    std::optional<MacroInventoryItem> selectedItem;
    std::optional<std::string> latestTextLog;
    bool interruptedMacros = false;
    bool isLoaded = true;
};

// The command line's whole text and its selected text.
struct MacroInputText {
    std::string text;
    std::string selectedText;
    bool operator==(const MacroInputText&) const = default;
};

enum class TWMModifier : std::uint32_t { none = 0, command = 1, shift = 2, option = 4, control = 8 };

struct TWMKeystroke {
    struct Escape {
        bool operator==(const Escape&) const = default;
    };
    struct Left {
        bool operator==(const Left&) const = default;
    };
    struct Right {
        bool operator==(const Right&) const = default;
    };
    struct Character {
        std::string character;
        bool operator==(const Character&) const = default;
    };
    using Key = std::variant<Escape, Left, Right, Character>;

    std::uint32_t modifiers = 0;  // TWMModifier bits
    Key key = Escape{};
    bool overrideDefault = true;
    bool operator==(const TWMKeystroke&) const = default;
};

// A macro's run-time error; `description` is its printed text.
struct TWMError {
    std::string description;
    bool operator==(const TWMError&) const = default;
};

struct SourcePosition {
    std::string file;
    std::int64_t line = 0;
    bool operator==(const SourcePosition&) const = default;
};

struct TWSyntaxError {
    std::string message;
    SourcePosition location;
    bool operator==(const TWSyntaxError&) const = default;
};

// One request of a macro run to its host.
struct MacroEffect {
    struct sendMessage {
        std::string message;
        bool echo = false;
        bool operator==(const sendMessage&) const = default;
    };
    struct sidebarMessage {
        std::string message;
        bool operator==(const sidebarMessage&) const = default;
    };
    struct sidebarError {
        TWMError error;
        bool operator==(const sidebarError&) const = default;
    };
    struct reportParsingProblems {
        std::vector<TWSyntaxError> errors;
        bool operator==(const reportParsingProblems&) const = default;
    };
    struct move {
        std::string speed;
        std::string direction;
        bool operator==(const move&) const = default;
    };
    struct echoInput {
        std::string newInput;
        bool operator==(const echoInput&) const = default;
    };
    struct insertInput {
        std::string newInput;
        bool operator==(const insertInput&) const = default;
    };
    struct moveStop {
        bool operator==(const moveStop&) const = default;
    };
    std::variant<sendMessage, sidebarMessage, sidebarError, reportParsingProblems, move, echoInput, insertInput,
                 moveStop>
        value;
    bool operator==(const MacroEffect&) const = default;
};

struct MacroInvocationResult {
    bool macroRunning = false;
    std::vector<MacroEffect> effects;  // applied in order
    bool operator==(const MacroInvocationResult&) const = default;
};

struct TryMacroInvocationResult {
    bool wasInvoked = false;
    MacroInvocationResult results;
};

// A replacement macro's answer: its effects, and the range of the typed text (UTF-8 byte offsets)
// to replace with `replacement` when it matched.
struct ReplacementMacroResult {
    MacroInvocationResult results;
    struct Replacement {
        std::size_t location = 0;
        std::size_t length = 0;
        std::string text;
    };
    std::optional<Replacement> replacement;
};

// The macro host interface. Every call runs synchronously on the context's own queue.
class MacroContextProtocol {
public:
    using KeystrokeMatcher = std::function<bool(const TWMKeystroke&)>;

    virtual ~MacroContextProtocol() = default;
    virtual TryMacroInvocationResult invokeKeystrokeMacro(const KeystrokeMatcher& matching,
                                                          const MacroInputText& input) = 0;
    virtual ReplacementMacroResult invokeReplacementMacro(const std::string& input) = 0;
    virtual TryMacroInvocationResult invokeTriggeredMacro(const MacroInputText& input) = 0;
    virtual MacroInvocationResult interruptMacros(MacroCancellationReason reason) = 0;
    virtual MacroInvocationResult tick(const MacroTickData& data) = 0;
};

// A character without macros: nothing ever matches, nothing runs.
class NoMacroContext final : public MacroContextProtocol {
public:
    TryMacroInvocationResult invokeKeystrokeMacro(const KeystrokeMatcher&, const MacroInputText&) override {
        return {};
    }
    ReplacementMacroResult invokeReplacementMacro(const std::string&) override { return {}; }
    TryMacroInvocationResult invokeTriggeredMacro(const MacroInputText&) override { return {}; }
    MacroInvocationResult interruptMacros(MacroCancellationReason) override { return {}; }
    MacroInvocationResult tick(const MacroTickData&) override { return {}; }
};

// Loads a character's macros (from the macro folder, or the built-in ones) and hands out the
// resulting context. Implementations must build file paths from the character's name only through
// characterFileName (the name may come from the server).
class MacroContentLoader {
public:
    virtual ~MacroContentLoader() = default;
    // The loaded context; waits for a pending load.
    virtual std::shared_ptr<MacroContextProtocol> macroContext() = 0;
    virtual void load(const std::filesystem::path& folderUrl) = 0;
    virtual void loadFallback() = 0;
};

// The loader used until the macro language exists: every context is a NoMacroContext.
class NoMacroContentLoader final : public MacroContentLoader {
public:
    std::shared_ptr<MacroContextProtocol> macroContext() override { return context_; }
    void load(const std::filesystem::path&) override {}
    void loadFallback() override {}

private:
    std::shared_ptr<MacroContextProtocol> context_ = std::make_shared<NoMacroContext>();
};
