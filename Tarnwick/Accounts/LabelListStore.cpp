/*
 * Turns a character's label sets into JSON text and back, and keeps that text in one file per
 * character. Loading reports problems with an existing file in its result and falls back to the
 * default sets, while saving throws. decode accepts a file whole or not at all, so a damaged file
 * never yields part of a list. The caller carries the unreadable state from a load to the next
 * save, which then renames the old file before writing.
 */
#include "Tarnwick/Accounts/LabelListStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "Tarnwick/Accounts/ApplicationSupportFolder.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Platform/Core/JsonNesting.h"
#include "Platform/Core/SafeFiles.h"

namespace {

// Reads errno, so it has to be called directly after the failing system call.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Readers see either the old or the new list, never part of one; the list is readable by others
// like any document.
void writeAtomically(const std::filesystem::path& target, const std::string& bytes) {
    std::string failure;
    if (!writeFileAtomically(target, bytes, failure, 0644)) throw LabelListError(failure);
}

}  // namespace

// Built once, at the first call, and shared by all callers; code that wants to fill in names
// copies it.
const std::vector<LabeledCharacterSet>& LabeledCharacterSet::defaultSets() {
    static const std::vector<LabeledCharacterSet> sets = [] {
        std::vector<LabeledCharacterSet> out;
        for (const char* label : {"red", "orange", "green", "blue", "purple", "IGNORE", "BLOCK"})
            out.push_back({label, {}});
        return out;
    }();
    return sets;
}

LabelListStore::LabelListStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path LabelListStore::defaultFolder() { return applicationSupportFolder() / "labels"; }

std::optional<std::filesystem::path> LabelListStore::labelListFileURL(std::string_view characterName) const {
    const auto name = characterFileName(characterName, ".json");
    if (!name) return std::nullopt;
    return folder_ / *name;
}

// Gives compact text on one line. The JSON library sorts object keys, so "red" with Ann becomes
// [{"characters":["Ann"],"name":"red"}].
std::string LabelListStore::encode(const std::vector<LabeledCharacterSet>& sets) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& set : sets) array.push_back({{"name", set.name}, {"characters", set.characters}});
    // Names that are not valid UTF-8 are written with replacement characters rather than failing the save.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<LabeledCharacterSet> LabelListStore::decode(std::string_view json) {
    // Nesting is checked on the raw text, so input that is too deep is refused before the parser
    // sees it.
    if (const auto tooDeep = jsonNestingProblem(json)) throw LabelListError("Not a label list: " + *tooDeep);
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& error) {
        // Parser errors are converted because loadLabelList catches LabelListError alone.
        throw LabelListError(std::string("Not JSON: ") + error.what());
    }
    if (!parsed.is_array()) throw LabelListError("Not an array of labels");
    std::vector<LabeledCharacterSet> sets;
    sets.reserve(parsed.size());
    for (const auto& entry : parsed) {
        if (!entry.is_object()) throw LabelListError("A label is not an object");
        const auto name = entry.find("name");
        const auto characters = entry.find("characters");
        // The types are checked before get() is called, as a mismatch there would throw the
        // library's own exception instead of LabelListError.
        if (name == entry.end() || !name->is_string()) throw LabelListError("A label has no text \"name\"");
        if (characters == entry.end() || !characters->is_array()) {
            throw LabelListError("A label has no array \"characters\"");
        }
        LabeledCharacterSet set{name->get<std::string>(), {}};
        set.characters.reserve(characters->size());
        for (const auto& character : *characters) {
            if (!character.is_string()) throw LabelListError("A labelled name is not a text");
            set.characters.push_back(character.get<std::string>());
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

// The result starts as the default sets, and sets is replaced only when decode succeeds, so each
// early return already carries usable empty labels.
LabelListStore::LoadResult LabelListStore::loadLabelList(std::string_view characterName) const {
    LoadResult result{LabeledCharacterSet::defaultSets(), LoadResult::Source::defaults, {}};
    const auto file = labelListFileURL(characterName);
    if (!file) return result;
    std::error_code error;
    const auto status = std::filesystem::status(*file, error);
    // Tested before the error code, which can also be set for a missing file. Otherwise a
    // character without a file would be reported as having an unreadable one.
    if (status.type() == std::filesystem::file_type::not_found) return result;

    auto unreadable = [&](std::string problem) {
        result.source = LoadResult::Source::unreadableFile;
        result.problem = std::move(problem);
        return result;
    };
    if (error) return unreadable(error.message());
    // Keeps folders, pipes and devices from being opened; a link to a regular file passes, because
    // status follows links.
    if (status.type() != std::filesystem::file_type::regular) return unreadable("Not a regular file");
    const auto size = std::filesystem::file_size(*file, error);
    if (error) return unreadable(error.message());
    // Checked before reading to avoid loading a huge file, and again on the bytes read, since the
    // file may have grown in between. A file of exactly 4 MiB is still accepted.
    if (size > maximumFileBytes) return unreadable("File too large");

    std::ifstream stream(*file, std::ios::binary);
    if (!stream) return unreadable("Could not open the file");
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad() || bytes.size() > maximumFileBytes) return unreadable("Could not read the file");
    try {
        result.sets = decode(bytes);
        result.source = LoadResult::Source::file;
        return result;
    } catch (const LabelListError& decodeError) {
        return unreadable(decodeError.what());
    }
}

// The folder and the encoded text are ready before the old file is touched, so a failure in either
// step leaves it in place.
void LabelListStore::saveLabelList(std::string_view characterName, const std::vector<LabeledCharacterSet>& sets,
                                   bool setAsideExisting) const {
    const auto file = labelListFileURL(characterName);
    if (!file) throw LabelListError("The name has no letters or digits to name a label file after");
    std::filesystem::create_directories(folder_);
    const std::string bytes = encode(sets);
    if (setAsideExisting) {
        std::error_code error;
        // symlink_status looks at the entry itself, so even a link that points nowhere counts as
        // existing and is moved aside.
        if (std::filesystem::symlink_status(*file, error).type() != std::filesystem::file_type::not_found) {
            const std::string stem = file->string() + ".unreadable-" + timestampForFileName(false);
            std::filesystem::path aside = stem;
            // rename would replace an existing target, so a free name is looked for first: if the
            // plain stem is taken, "-1" is tried, then "-2".
            for (int n = 1;
                 std::filesystem::symlink_status(aside, error).type() != std::filesystem::file_type::not_found; ++n) {
                aside = stem + "-" + std::to_string(n);
            }
            if (std::rename(file->c_str(), aside.c_str()) != 0) {
                // Throwing here skips the write below, which would otherwise replace the file that
                // could not be moved.
                throw LabelListError(systemError("Could not keep the unreadable " + file->string()));
            }
        }
    }
    writeAtomically(*file, bytes);
}
