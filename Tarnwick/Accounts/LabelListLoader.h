#pragma once
// Loads a character's label list when the character logs in, on the loader's own queue, and
// hands out the resulting configuration. The game-play delegate makes one per log-in, reads
// labelConfiguration() for every frame and calls flush() when the character logs out.

#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"

class LabelListLoader {
public:
    // Starts loading at once. `options.store` names the labels folder; a missing, unreadable or
    // malformed file gives the seven empty default labels (an unreadable file is kept aside,
    // not overwritten, at the first save).
    LabelListLoader(std::string characterName, LabelConfiguration::Options options);
    // The character's file in LabelListStore::defaultFolder(), saved 5 s after each change.
    LabelListLoader(std::string characterName, LabelConfiguration::SaveFailureReporter reportSaveFailure);
    // Waits for the load and writes pending changes.
    ~LabelListLoader();
    LabelListLoader(const LabelListLoader&) = delete;
    LabelListLoader& operator=(const LabelListLoader&) = delete;

    // The loaded configuration; waits for the load to finish.
    std::shared_ptr<LabelConfiguration> labelConfiguration() const;
    // Writes pending label changes now (log-out). True when nothing is left unsaved.
    bool flush();

private:
    std::shared_ptr<DispatchQueue> queue_;
    Logger logger_;
    std::shared_ptr<LabelConfiguration> loadedLabelConfiguration_;
};
