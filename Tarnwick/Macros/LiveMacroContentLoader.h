#pragma once
// Loads a logged-in character's macros and publishes the resulting macro context. With a macro
// folder it reads the file named after the character (creating it, and the shared "Default"
// file it includes, when missing), resolving includes inside the folder; without one it uses the
// built-in macros. The engine follows "UseByteCodeMacroEngine" at each load. Loads run as
// barrier blocks on the loader's own queue "TWMacroLoading", never on the main thread; reading
// the context waits for a pending load.

#include "MacroLib/MacroContextProtocol.h"
#include "MacroLib/TWMError.h"
#include "MacroLib/TWMFile.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Session/SessionInterfaces/MacroContentLoader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

class TWGameSession;

// A named macro file that is not in the folder.
class MacroFileDoesNotExistError : public std::runtime_error {
public:
    MacroFileDoesNotExistError() : std::runtime_error("MacroFileDoesNotExistError()") {}
};

// A file name that is not one plain path component (an include or character name with "/",
// NUL, or that is "." or "..").
class MacroFileNameError : public std::runtime_error {
public:
    explicit MacroFileNameError(const std::string& name)
        : std::runtime_error("'" + sourceExcerpt(name) + "' is not the name of a file in the macro folder") {}
};

// Reads macro files of one folder for one load: each file at most once (by device and inode),
// so include cycles end; later reads of the same file give the empty text.
class MacroFolderImporter : public MacroImportHandler {
public:
    explicit MacroFolderImporter(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::string contents(const std::string& fileName) override;

    // Whether `name` is one plain path component.
    static bool isPlainFileName(const std::string& name);

private:
    std::filesystem::path folder_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> loadedFiles_;
};

class LiveMacroContentLoader : public MacroContentLoader, public std::enable_shared_from_this<LiveMacroContentLoader> {
public:
    // Where load problems are written (the session's log); any thread.
    using Reporter = std::function<void(const std::string&)>;
    // Whether the byte-code engine is chosen; read at each load.
    using EngineChoice = std::function<bool()>;

    // Starts loading at once: from the folder, or the built-in macros without one.
    static std::shared_ptr<LiveMacroContentLoader> create(std::string characterName,
                                                          std::optional<std::filesystem::path> folder, Reporter report,
                                                          EngineChoice useByteCodeEngine);
    // The loader a live session makes for a character (reports go to the session's log).
    static std::shared_ptr<MacroContentLoader> forSession(const std::shared_ptr<TWGameSession>& session,
                                                          const std::string& characterName,
                                                          const std::optional<std::filesystem::path>& folder);

    std::shared_ptr<MacroContextProtocol> macroContext() override;
    void load(const std::filesystem::path& folderUrl) override;
    void loadFallback() override;

    // The texts written into a folder when they are missing.
    static std::string characterFileText();
    static std::string defaultFileText();

private:
    LiveMacroContentLoader(std::string characterName, Reporter report, EngineChoice useByteCodeEngine);
    void loadFolder(const std::filesystem::path& folder);
    void publish(const TWMFile& file);

    std::shared_ptr<DispatchQueue> queue_;
    std::string characterName_;
    Reporter report_;
    EngineChoice useByteCodeEngine_;
    std::shared_ptr<MacroContextProtocol> loaded_;
};
