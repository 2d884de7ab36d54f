#pragma once
// What a game session asks of the macro language: the macro context of a logged-in character
// (MacroLib's MacroContextProtocol and the values it exchanges) and the loader that makes it.
// Until a character's macros are loaded (or when none exist) the session uses NoMacroContext,
// which answers every call as if no macro matched. This header adapts the game's own types
// to the macro library's.

#include "MacroLib/MacroContextProtocol.h"
#include "Tarnwick/DataFiles/TWImageFile.h"

#include <filesystem>
#include <memory>

// The macro library's slot for an item's body slot (the same cases in the same order).
inline MacroItemSlot macroItemSlot(ItemSlot slot) {
    const auto raw = static_cast<std::uint32_t>(slot);
    return raw >= 1 && raw <= allMacroItemSlots.size() ? allMacroItemSlots[raw - 1] : MacroItemSlot::invalid;
}

// Loads a character's macros (from the macro folder, or the built-in ones) and hands out the
// resulting context. The character's name may come from the server: implementations use it as a
// file name only when it is one plain path component inside the macro folder.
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
