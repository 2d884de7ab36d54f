/*
 * Two maps hold the labels, name to label and label to names, and a concurrent queue guards them:
 * reads go through sync, changes and saves through syncBarrier. setLabel and removeLabel update
 * both maps in one barrier, mark the data unsaved and then have changed() schedule a delayed save.
 * Delayed, explicit and quit-time saves go through saveIfNeeded to saveLocked, while the
 * destructor calls saveLocked directly. Methods ending in Locked expect the caller to hold the
 * queue already. A process-wide registry of weak pointers, under its own mutex, lets
 * saveAllPending reach the configurations that are still alive.
 */
#include "Tarnwick/Accounts/LabelConfiguration.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace {

// The order matters twice: color() casts an index here to LabelColor, so it must match the
// enumerators, and nextLabel() steps through it.
constexpr std::array<const char*, 5> colourLabels{"red", "orange", "green", "blue", "purple"};
constexpr const char* blockLabel = "BLOCK";
constexpr const char* ignoreLabel = "IGNORE";

// Every live configuration, so that quitting can write what is still pending.
struct Registry {
    std::mutex mutex;
    // Weak pointers, so that being registered does not keep a configuration alive or hold back the
    // save in its destructor.
    std::vector<std::weak_ptr<LabelConfiguration>> configurations;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Drops every occurrence, so a name that a file listed twice under one label goes completely.
void removeName(std::vector<std::string>& names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

}  // namespace

LabelColorRGB rgb(LabelColor color) {
    switch (color) {
    case LabelColor::red: return {255, 59, 48};
    case LabelColor::orange: return {255, 149, 0};
    case LabelColor::green: return {40, 205, 65};
    case LabelColor::blue: return {0, 122, 255};
    case LabelColor::purple: return {175, 82, 222};
    }
    return {0, 0, 0};
}

std::string LabelStatus::describe() const {
    switch (kind_) {
    case Kind::labeled: return "labeled(label: \"" + label_ + "\")";
    case Kind::notLabeled: return "notLabeled";
    case Kind::blocked: return "blocked";
    case Kind::ignored: return "ignored";
    }
    return "notLabeled";
}

// Fills both maps from the loaded sets. A name listed under several labels gets the last one in
// characterToLabel_: with the default order, a name under both "red" and "BLOCK" counts as
// blocked. setAsideExistingFile_ is a changeable copy of the option, because options_ is const and
// the flag must be cleared after the first successful save.
LabelConfiguration::LabelConfiguration(std::string characterName, const std::vector<LabeledCharacterSet>& labeledSets,
                                       Options options)
    : characterName_(std::move(characterName)),
      options_(std::move(options)),
      queue_(DispatchQueue::create("com.fennmark.tarnwick.client-macos.labels", DispatchQueue::Attributes::concurrent,
                                   QualityOfService::userInitiated)),
      logger_("accounts.labels"),
      setAsideExistingFile_(options_.setAsideExistingFile) {
    for (const auto& set : labeledSets) {
        auto& list = labelToCharacters_[set.name];
        list.clear();
        for (const auto& name : set.characters) {
            list.push_back(name);
            characterToLabel_[name] = set.name;
        }
    }
}

// Objects are made only here because changed() relies on weak_from_this(), which needs a
// shared_ptr as owner.
std::shared_ptr<LabelConfiguration> LabelConfiguration::create(std::string characterName,
                                                               const std::vector<LabeledCharacterSet>& labeledSets,
                                                               Options options) {
    std::shared_ptr<LabelConfiguration> configuration(
        new LabelConfiguration(std::move(characterName), labeledSets, std::move(options)));
    auto& all = registry();
    std::lock_guard guard(all.mutex);
    // Entries of released configurations are dropped here, so repeated log-ins do not make the
    // registry grow without end.
    std::erase_if(all.configurations, [](const auto& weak) { return weak.expired(); });
    all.configurations.push_back(configuration);
    return configuration;
}

LabelConfiguration::~LabelConfiguration() {
    // Nothing else can reach this object any more, so the save runs without the queue.
    try {
        // saveLocked reports a std::exception as false. The outer catch is for what can still
        // escape, such as an exception from the failure reporter, since one leaving a destructor
        // would end the program.
        saveLocked();
    } catch (...) {}
}

std::vector<std::string> LabelConfiguration::allLabels() const { return {colourLabels.begin(), colourLabels.end()}; }

// The position in colourLabels is the enumerator's value: "green" is found at 2, which is
// LabelColor::green. BLOCK, IGNORE and unknown labels match nothing and give none.
std::optional<LabelColor> LabelConfiguration::color(const std::string& name) const {
    const auto label = queue_->sync([&] { return labelLocked(name); });
    if (!label) return std::nullopt;
    for (std::size_t i = 0; i < colourLabels.size(); ++i) {
        if (*label == colourLabels[i]) return static_cast<LabelColor>(i);
    }
    return std::nullopt;
}

// The caller must be inside a queue_ block. The result is a copy, so it stays valid after the
// block ends.
std::optional<std::string> LabelConfiguration::labelLocked(const std::string& name) const {
    const auto found = characterToLabel_.find(name);
    if (found == characterToLabel_.end()) return std::nullopt;
    return found->second;
}

// A name without a colour label, which includes blocked and ignored names, starts at "red" in
// either direction. Stepping past an end gives none: forwards from "purple" or backwards from
// "red".
std::optional<std::string> LabelConfiguration::nextLabel(const std::string& name, bool backwards) const {
    const auto current = queue_->sync([&] { return labelLocked(name); });
    const auto position = current ? std::find(colourLabels.begin(), colourLabels.end(), *current) : colourLabels.end();
    if (position == colourLabels.end()) return colourLabels.front();
    if (backwards) {
        if (position == colourLabels.begin()) return std::nullopt;
        return *(position - 1);
    }
    if (position + 1 == colourLabels.end()) return std::nullopt;
    return *(position + 1);
}

// None from nextLabel means the step left the colours, so the label is removed: "blue" forwards
// becomes "purple", and the next step clears it.
void LabelConfiguration::cycleLabel(const std::string& name, bool backwards) {
    if (const auto next = nextLabel(name, backwards)) {
        setLabel(*next, name);
    } else {
        removeLabel(name);
    }
}

LabelStatus LabelConfiguration::status(const std::string& name) const {
    const auto label = queue_->sync([&] { return labelLocked(name); });
    if (!label) return LabelStatus::notLabeled();
    if (*label == blockLabel) return LabelStatus::blocked();
    if (*label == ignoreLabel) return LabelStatus::ignored();
    // Any other text counts as a label, even one that is not among the five colours.
    return LabelStatus::labeled(*label);
}

std::optional<std::string> LabelConfiguration::label(const std::string& name) const {
    auto label = queue_->sync([&] { return labelLocked(name); });
    if (label && (*label == blockLabel || *label == ignoreLabel)) return std::nullopt;
    return label;
}

// The name leaves its old list before it joins the new one. Giving the same label again therefore
// moves it to the end instead of listing it twice: with A and B under "red", setting "red" on A
// leaves B, A.
void LabelConfiguration::setLabel(const std::string& label, const std::string& name) {
    queue_->syncBarrier([&] {
        if (const auto current = labelLocked(name)) {
            if (auto list = labelToCharacters_.find(*current); list != labelToCharacters_.end()) {
                removeName(list->second, name);
            }
        }
        // A label that no file listed keeps no list: it lives in memory only.
        if (auto list = labelToCharacters_.find(label); list != labelToCharacters_.end()) list->second.push_back(name);
        characterToLabel_[name] = label;
        unsaved_ = true;
    });
    changed();
}

void LabelConfiguration::removeLabel(const std::string& name) {
    queue_->syncBarrier([&] {
        if (const auto current = labelLocked(name)) {
            if (auto list = labelToCharacters_.find(*current); list != labelToCharacters_.end()) {
                removeName(list->second, name);
            }
        }
        characterToLabel_.erase(name);
        unsaved_ = true;
    });
    changed();
}

// Blocking goes through setLabel, so it replaces a colour or "IGNORE"; characterToLabel_ holds one
// label per name.
void LabelConfiguration::block(const std::string& name) { setLabel(blockLabel, name); }

void LabelConfiguration::ignore(const std::string& name) { setLabel(ignoreLabel, name); }

void LabelConfiguration::changed() {
    // Each change schedules its own save; the first to run writes everything.
    const auto saveQueue =
        options_.saveQueue ? options_.saveQueue : DispatchQueue::global(QualityOfService::background);
    // The block holds only a weak pointer, so a waiting save does not prolong the object's life;
    // if the object is gone, its destructor has already tried to save. With a 5 s delay and
    // changes at 0 s and 3 s, the save at 5 s writes both and the one at 8 s finds nothing to do.
    saveQueue->asyncAfter(options_.saveDelay, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->saveIfNeeded();
    });
}

std::vector<LabeledCharacterSet> LabelConfiguration::labeledSets() const {
    return queue_->sync([&] { return labeledSetsLocked(); });
}

// Kept apart from labeledSets() so that saveLocked can use it while it already holds the queue.
// Starting from the default sets fixes the file order and keeps labels without names in the file.
std::vector<LabeledCharacterSet> LabelConfiguration::labeledSetsLocked() const {
    // Only the seven known labels are written; others live in memory only.
    std::vector<LabeledCharacterSet> sets = LabeledCharacterSet::defaultSets();
    for (auto& set : sets) {
        if (const auto list = labelToCharacters_.find(set.name); list != labelToCharacters_.end()) {
            set.characters = list->second;
        }
    }
    return sets;
}

std::vector<std::string> LabelConfiguration::characters(const std::string& label) const {
    return queue_->sync([&] {
        const auto list = labelToCharacters_.find(label);
        return list == labelToCharacters_.end() ? std::vector<std::string>{} : list->second;
    });
}

bool LabelConfiguration::hasUnsavedChanges() const {
    return queue_->sync([&] { return unsaved_; });
}

// The barrier covers the whole write, so no label can change between collecting the sets and
// clearing unsaved_.
bool LabelConfiguration::saveIfNeeded() {
    return queue_->syncBarrier([&] { return saveLocked(); });
}

// Both flags are cleared only after the store has returned. A failed save thus stays pending for
// the next attempt, and an unreadable file is still set aside then. Once a save succeeds, later
// ones replace the client's own file without renaming it.
bool LabelConfiguration::saveLocked() {
    if (!unsaved_) return true;
    try {
        if (!options_.store) throw LabelListError("No label-list folder");
        options_.store->saveLabelList(characterName_, labeledSetsLocked(), setAsideExistingFile_);
        unsaved_ = false;
        setAsideExistingFile_ = false;
        return true;
    } catch (const std::exception& error) {
        logger_.error("Could not save labels", {{"character", characterName_}, {"error", error.what()}});
        if (options_.reportSaveFailure) {
            options_.reportSaveFailure("* Something went wrong saving labels for " + characterName_ +
                                       ".: " + error.what());
        }
        return false;
    }
}

// Strong references are collected under the mutex and the saves run after it is released, so slow
// file writes do not block create(). The references also keep each object alive until its save is
// done.
void LabelConfiguration::saveAllPending() {
    std::vector<std::shared_ptr<LabelConfiguration>> live;
    {
        auto& all = registry();
        std::lock_guard guard(all.mutex);
        for (const auto& weak : all.configurations) {
            if (auto configuration = weak.lock()) live.push_back(std::move(configuration));
        }
    }
    for (const auto& configuration : live) configuration->saveIfNeeded();
}
