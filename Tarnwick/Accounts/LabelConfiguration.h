#pragma once
// A character's labels for other players: five colour labels, "BLOCK" and "IGNORE". Everything
// else in the client sees them through LabelConfigurationProtocol; LabelConfiguration is the live
// implementation, kept in the character's label-list file and written back a few seconds after
// each change. Pending changes are also written when the configuration is released, when the
// character logs out (LabelListLoader::flush) and at quit (LabelConfiguration::saveAllPending).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/LabelListStore.h"

enum class LabelColor { red, orange, green, blue, purple };

struct LabelColorRGB {
    std::uint8_t red, green, blue;
    bool operator==(const LabelColorRGB&) const = default;
};
// The light-appearance system colour of each label colour.
LabelColorRGB rgb(LabelColor color);

class LabelStatus {
public:
    enum class Kind { labeled, notLabeled, blocked, ignored };

    static LabelStatus labeled(std::string label) { return LabelStatus(Kind::labeled, std::move(label)); }
    static LabelStatus notLabeled() { return LabelStatus(Kind::notLabeled, {}); }
    static LabelStatus blocked() { return LabelStatus(Kind::blocked, {}); }
    static LabelStatus ignored() { return LabelStatus(Kind::ignored, {}); }

    Kind kind() const { return kind_; }
    // The label of `labeled`; empty otherwise.
    const std::string& label() const { return label_; }
    std::string describe() const;

    bool operator==(const LabelStatus&) const = default;

private:
    LabelStatus(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
    Kind kind_;
    std::string label_;
};

// Names are used exactly as given (no case folding); label texts are stored exactly as given.
// Callable from any thread.
class LabelConfigurationProtocol {
public:
    virtual ~LabelConfigurationProtocol() = default;
    // The colour labels that can be given.
    virtual std::vector<std::string> allLabels() const = 0;
    virtual std::optional<LabelColor> color(const std::string& name) const = 0;
    // Steps the name's colour label forwards (red, orange, green, blue, purple, then none) or
    // backwards.
    virtual void cycleLabel(const std::string& name, bool backwards) = 0;
    virtual LabelStatus status(const std::string& name) const = 0;
    // The colour label; none for no label, "BLOCK" and "IGNORE".
    virtual std::optional<std::string> label(const std::string& name) const = 0;
    virtual void setLabel(const std::string& label, const std::string& name) = 0;
    virtual void removeLabel(const std::string& name) = 0;
    virtual void block(const std::string& name) = 0;
    virtual void ignore(const std::string& name) = 0;
};

class LabelConfiguration final : public LabelConfigurationProtocol,
                                 public std::enable_shared_from_this<LabelConfiguration> {
public:
    // Receives the client message for the session log when a save fails ("* Something went
    // wrong saving labels for <name>.: <error>"). Called on the saving thread; may be empty.
    using SaveFailureReporter = std::function<void(const std::string& clientMessage)>;

    struct Options {
        std::shared_ptr<const LabelListStore> store = nullptr;
        SaveFailureReporter reportSaveFailure = nullptr;
        DispatchDuration saveDelay = std::chrono::seconds(5);
        // Where delayed saves run; the global background queue when none.
        std::shared_ptr<DispatchQueue> saveQueue = nullptr;
        // The character's file exists but could not be read: keep it aside at the first save.
        bool setAsideExistingFile = false;
    };

    static std::shared_ptr<LabelConfiguration> create(std::string characterName,
                                                      const std::vector<LabeledCharacterSet>& labeledSets,
                                                      Options options);
    // Writes changes that are still pending.
    ~LabelConfiguration() override;
    LabelConfiguration(const LabelConfiguration&) = delete;
    LabelConfiguration& operator=(const LabelConfiguration&) = delete;

    std::vector<std::string> allLabels() const override;
    std::optional<LabelColor> color(const std::string& name) const override;
    void cycleLabel(const std::string& name, bool backwards) override;
    LabelStatus status(const std::string& name) const override;
    std::optional<std::string> label(const std::string& name) const override;
    void setLabel(const std::string& label, const std::string& name) override;
    void removeLabel(const std::string& name) override;
    void block(const std::string& name) override;
    void ignore(const std::string& name) override;

    const std::string& characterName() const { return characterName_; }
    std::optional<std::string> nextLabel(const std::string& name, bool backwards) const;
    // The seven written labels, in file order, with their names.
    std::vector<LabeledCharacterSet> labeledSets() const;
    // The names of a label in the order they were given it (empty when the label has no list).
    std::vector<std::string> characters(const std::string& label) const;
    bool hasUnsavedChanges() const;

    // Writes pending changes now. True when nothing is left unsaved.
    bool saveIfNeeded();
    // Writes the pending changes of every live configuration (at quit).
    static void saveAllPending();

private:
    LabelConfiguration(std::string characterName, const std::vector<LabeledCharacterSet>& labeledSets, Options options);
    // Callers hold `queue_` exclusively (or are the destructor).
    bool saveLocked();
    void changed();
    std::optional<std::string> labelLocked(const std::string& name) const;
    std::vector<LabeledCharacterSet> labeledSetsLocked() const;

    const std::string characterName_;
    const Options options_;
    const std::shared_ptr<DispatchQueue> queue_;
    const Logger logger_;
    std::map<std::string, std::string> characterToLabel_;
    std::map<std::string, std::vector<std::string>> labelToCharacters_;
    bool unsaved_ = false;
    bool setAsideExistingFile_ = false;
};
