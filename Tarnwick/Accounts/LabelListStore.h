#pragma once
// The label-list files: one JSON file per logged-in character in the "labels" folder of the
// application-support folder, an array of {"name": label, "characters": [names]} objects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct LabeledCharacterSet {
    std::string name;
    std::vector<std::string> characters;

    // The seven labels in the order files hold them ("red", "orange", "green", "blue", "purple",
    // "IGNORE", "BLOCK"), each without names.
    static const std::vector<LabeledCharacterSet>& defaultSets();

    bool operator==(const LabeledCharacterSet&) const = default;
};

class LabelListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LabelListStore {
public:
    // Files bigger than this are not label lists the client wrote; they are treated as unreadable.
    static constexpr std::uintmax_t maximumFileBytes = 4 * 1024 * 1024;

    // `folder` is the labels folder itself (defaultFolder() in the program).
    explicit LabelListStore(std::filesystem::path folder);
    virtual ~LabelListStore() = default;

    // applicationSupportFolder()/labels.
    static std::filesystem::path defaultFolder();

    // "<lower-cased canonical name>.json" in the folder; none when the name has no letters or
    // digits (such a character's labels are kept in memory only).
    std::optional<std::filesystem::path> labelListFileURL(std::string_view characterName) const;

    struct LoadResult {
        enum class Source { defaults, file, unreadableFile };
        std::vector<LabeledCharacterSet> sets;
        Source source = Source::defaults;
        std::string problem;  // why an existing file could not be used
    };
    // The character's sets; the default sets when there is no file or it cannot be read or
    // decoded (then `source` says so and the file is left as it is).
    LoadResult loadLabelList(std::string_view characterName) const;

    // Writes the sets atomically, creating the folder when needed. With `setAsideExisting` an
    // existing file is first renamed to "<file>.unreadable-<time>" so it is never lost.
    // Throws LabelListError (or std::filesystem::filesystem_error).
    virtual void saveLabelList(std::string_view characterName, const std::vector<LabeledCharacterSet>& sets,
                               bool setAsideExisting) const;

    static std::string encode(const std::vector<LabeledCharacterSet>& sets);
    // Throws LabelListError when the text is not an array of objects with a text "name" and an
    // array of texts "characters" (other keys are ignored).
    static std::vector<LabeledCharacterSet> decode(std::string_view json);

private:
    std::filesystem::path folder_;
};
