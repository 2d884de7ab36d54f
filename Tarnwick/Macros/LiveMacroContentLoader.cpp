/*
 * Turns macro text into a context that a macro engine can run. Both kinds of load end in publish,
 * which builds the context and stores it in loaded_; the folder load first fills in missing files
 * and parses the character's file, drawing includes through a MacroFolderImporter. loaded_ has no
 * lock of its own: it is written in barrier blocks and read through a sync block on the same
 * queue. Load problems become report lines, and a failed folder load still publishes an empty
 * macro set.
 */
#include "Tarnwick/Macros/LiveMacroContentLoader.h"

#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "Platform/Core/FatalError.h"
#include "Platform/Core/SafeFiles.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "datautils/MacRoman.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// One slice of a macro run, as the application gives both engines.
constexpr double kExecutionTimeout = 0.1;

struct DefaultMacro {
    const char* name;
    const char* command;
};
constexpr DefaultMacro defaultMacros[] = {
    {"??", "/help"},  {"aa", "/action"}, {"gg", "/give"},    {"ii", "/info"},  {"kk", "/karma"},   {"mm", "/money"},
    {"nn", "/news"},  {"pp", "/ponder"}, {"sh", "/share"},   {"sl", "/sleep"}, {"t", "/think"},    {"tt", "/thinkto"},
    {"th", "/thank"}, {"uu", "/use"},    {"un", "/unshare"}, {"w", "/who"},    {"wh", "/whisper"}, {"yy", "/yell"},
};

// Text already at or over the width comes back unchanged, with no separating space added.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The encoding is lossy, so a character Mac Roman lacks does not stop the write.
bool writeMacRoman(const fs::path& file, const std::string& text, std::string& failure) {
    const std::vector<std::uint8_t> bytes = encodeMacRomanLossy(text);
    return writeFileAtomically(file, std::string(bytes.begin(), bytes.end()), failure, 0644);
}

}  // namespace

// ---- the importer ----

bool MacroFolderImporter::isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string MacroFolderImporter::contents(const std::string& fileName) {
    if (!isPlainFileName(fileName)) throw MacroFileNameError(fileName);
    const fs::path path = folder_ / fileName;
    // stat follows symbolic links, so a link and its target give the same device and inode and
    // count as one file below.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw MacroFileDoesNotExistError();
    // The file is recorded before it is read. If the character's file includes "Default" and that
    // includes the character's file again, the second request gets empty text and the recursion
    // stops.
    if (!loadedFiles_.insert({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)})
             .second) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("The file '" + sourceExcerpt(fileName) + "' could not be read.");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // UTF-8 is tried first because it can be ruled out by its byte patterns, while Mac Roman gives
    // a meaning to any byte. Plain ASCII reads the same either way.
    if (isValidUtf8(bytes)) return bytes;
    return decodeMacRoman(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// ---- the loader ----

std::string LiveMacroContentLoader::characterFileText() {
    return "// This macro file will be loaded for the player it is named after.\n\ninclude \"Default\"";
}

std::string LiveMacroContentLoader::defaultFileText() {
    std::string text;
    for (const auto& macro : defaultMacros) {
        if (!text.empty()) text += '\n';
        text += padded(std::string("\"") + macro.name + "\"", 9) +
                padded(std::string("\"") + macro.command + " \"", 15) + "@text \"\\r\"";
    }
    return text;
}

LiveMacroContentLoader::LiveMacroContentLoader(std::string characterName, Reporter report,
                                               EngineChoice useByteCodeEngine)
    : queue_(DispatchQueue::create("TWMacroLoading", DispatchQueue::Attributes::concurrent,
                                   QualityOfService::userInitiated)),
      characterName_(std::move(characterName)),
      report_(std::move(report)),
      useByteCodeEngine_(std::move(useByteCodeEngine)) {}

std::shared_ptr<LiveMacroContentLoader> LiveMacroContentLoader::create(std::string characterName,
                                                                       std::optional<fs::path> folder, Reporter report,
                                                                       EngineChoice useByteCodeEngine) {
    // The load must wait until a shared_ptr owns the object: inside the constructor weak_from_this
    // would be empty and the queued block would do nothing.
    std::shared_ptr<LiveMacroContentLoader> loader(
        new LiveMacroContentLoader(std::move(characterName), std::move(report), std::move(useByteCodeEngine)));
    if (folder) {
        loader->load(*folder);
    } else {
        loader->loadFallback();
    }
    return loader;
}

std::shared_ptr<MacroContentLoader> LiveMacroContentLoader::forSession(const std::shared_ptr<TWGameSession>& session,
                                                                       const std::string& characterName,
                                                                       const std::optional<fs::path>& folder) {
    // The reporter holds the session weakly, so a loader does not keep it alive; lines arriving
    // after the session is gone are dropped.
    std::weak_ptr<TWGameSession> weak = session;
    return create(
        characterName, folder,
        [weak](const std::string& line) {
            if (auto owner = weak.lock()) owner->appendClientMessage(line);
        },
        [defaults = &session->environment().resolvedDefaults()] {
            return AppDefaults(*defaults).useByteCodeMacroEngine.get();
        });
}

std::shared_ptr<MacroContextProtocol> LiveMacroContentLoader::macroContext() {
    // The sync block waits for barriers queued earlier, and create queues one before handing out
    // the loader. Calling this from a block on the same queue during a load would deadlock.
    std::shared_ptr<MacroContextProtocol> context = queue_->sync([this] { return loaded_; });
    if (!context) fatalError("A macro context was read before any load finished");
    return context;
}

void LiveMacroContentLoader::load(const fs::path& folderUrl) {
    // The folder path is copied into the block, and the weak pointer lets a load still queued when
    // the loader goes away do nothing.
    queue_->asyncBarrier([weak = weak_from_this(), folderUrl] {
        if (auto self = weak.lock()) self->loadFolder(folderUrl);
    });
}

void LiveMacroContentLoader::loadFallback() {
    queue_->asyncBarrier([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->publish(TWMFile::builtInFallback());
    });
}

void LiveMacroContentLoader::loadFolder(const fs::path& folder) {
    const bool plainName = MacroFolderImporter::isPlainFileName(characterName_);
    std::error_code ignored;
    std::string failure;
    // The plain-name test comes first so that a name such as "../x" is never used to create a
    // file. Such a name is then refused by the importer and reported below.
    if (plainName && !fs::exists(folder / characterName_, ignored) &&
        !writeMacRoman(folder / characterName_, characterFileText(), failure)) {
        report_("* An error occurred while creating a default macro file for " + characterName_ + ".: " + failure);
    }
    if (!fs::exists(folder / "Default", ignored) && !writeMacRoman(folder / "Default", defaultFileText(), failure)) {
        report_("* An error occurred while creating a shared default macro file.: " + failure);
    }
    // A new importer for each load starts with no files recorded, so a reload reads them all
    // again.
    MacroFolderImporter importer(folder);
    TWMFile file;
    try {
        const std::string text = importer.contents(characterName_);
        file = TWMTokenStream(characterName_, text).parse(&importer);
    } catch (const std::exception& error) {
        report_(std::string("* An error occurred: ") + error.what());
        // A failure discards whatever was parsed and leaves no macros, not the built-in ones.
        file = TWMFile::empty();
    }
    publish(file);
}

// Must run inside a barrier block, since it replaces loaded_. An empty engine choice selects
// OriginalEngine.
void LiveMacroContentLoader::publish(const TWMFile& file) {
    MacroEngineOptions options;
    options.executionTimeout = kExecutionTimeout;
    std::shared_ptr<MacroContextProtocol> context;
    if (useByteCodeEngine_ && useByteCodeEngine_()) {
        context = std::make_shared<MacroContext<ByteCodeEngine>>(ByteCodeEngine(options), file);
    } else {
        context = std::make_shared<MacroContext<OriginalEngine>>(OriginalEngine(options), file);
    }
    loaded_ = std::move(context);
}
