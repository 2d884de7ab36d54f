/*
 * Loading is a barrier block that the constructor puts on the loader's own queue, so log-in does
 * not wait for the disk. Later reads go through the same queue and therefore wait behind that
 * block, which is also why the loaded pointer needs no lock. The destructor waits in the same way
 * before it saves.
 */
#include "Tarnwick/Accounts/LabelListLoader.h"

#include "Platform/Core/FatalError.h"

LabelListLoader::LabelListLoader(std::string characterName, LabelConfiguration::Options options)
    : queue_(DispatchQueue::create("com.fennmark.tarnwick.client-macos.LabelListLoader",
                                   DispatchQueue::Attributes::concurrent)),
      logger_("accounts.labels") {
    queue_->asyncBarrier([this, characterName = std::move(characterName), options = std::move(options)]() mutable {
        LabelListStore::LoadResult loaded;
        if (options.store) {
            loaded = options.store->loadLabelList(characterName);
        } else {
            // Without a store the labels start empty and live in memory; a later save fails with a
            // report.
            loaded.sets = LabeledCharacterSet::defaultSets();
        }
        if (loaded.source == LabelListStore::LoadResult::Source::unreadableFile) {
            logger_.warning("The label list could not be read; starting with empty labels and keeping the file",
                            {{"character", characterName}, {"problem", loaded.problem}});
            // Must be set before the options are moved into create(), which passes the flag on to
            // the first save.
            options.setAsideExistingFile = true;
        }
        loadedLabelConfiguration_ = LabelConfiguration::create(characterName, loaded.sets, std::move(options));
    });
}

LabelListLoader::LabelListLoader(std::string characterName, LabelConfiguration::SaveFailureReporter reportSaveFailure)
    : LabelListLoader(
          std::move(characterName),
          LabelConfiguration::Options{.store = std::make_shared<LabelListStore>(LabelListStore::defaultFolder()),
                                      .reportSaveFailure = std::move(reportSaveFailure)}) {}

LabelListLoader::~LabelListLoader() {
    // The load block refers to this object: wait for it before the members go.
    queue_->syncBarrier([] {});
    // Saved explicitly because others may still share the configuration, in which case its
    // destructor does not run now.
    if (loadedLabelConfiguration_) loadedLabelConfiguration_->saveIfNeeded();
}

std::shared_ptr<LabelConfiguration> LabelListLoader::labelConfiguration() const {
    auto configuration = queue_->sync([this] { return loadedLabelConfiguration_; });
    if (!configuration) fatalError("The label configuration was read before it was loaded.");
    return configuration;
}

// Waits for the load first, so a log-out right after log-in is handled too.
bool LabelListLoader::flush() { return labelConfiguration()->saveIfNeeded(); }
