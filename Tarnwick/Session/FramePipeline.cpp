/*
 * Builds each frame's new state, starts its picture loading and hands its output to the session.
 * The next state is returned rather than stored, so the caller keeps the chain of states and
 * passes the last one back in. Picture loading goes through one slot shared with a background
 * block, under a mutex. Delivery is static and uses nothing but its arguments.
 */
#include "Tarnwick/Session/FramePipeline.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Helpers/HelperClients.h"
#include "Tarnwick/Session/GameSessionEnvironment.h"
#include "Tarnwick/Session/TWSessionLog.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

// Held by shared pointer, so a block still on the pool keeps the mutex and slot alive after the
// pipeline is gone.
struct FramePipeline::Preloads {
    std::mutex mutex;
    std::optional<TWGameState> waiting;  // under mutex
    bool running = false;                // under mutex: a block on the pool owns the preloads
};

FramePipeline::FramePipeline(std::shared_ptr<TWImageCache> imageCache)
    : imageCache_(std::move(imageCache)), preloads_(std::make_shared<Preloads>()) {}

TWGameState FramePipeline::nextState(const TWGameState& previous, const UdpFrame& frame,
                                     const std::vector<TextSegment>& reliableFrames,
                                     const std::vector<std::string>& serverMessagesToInject,
                                     const std::shared_ptr<LabelConfigurationProtocol>& labels,
                                     const TWGameState::HoverState& hover) const {
    ImageCacheItemDefinitions definitions(imageCache_);
    return TWGameState(previous, frame, reliableFrames, serverMessagesToInject, labels, hover, definitions);
}

namespace {

void preloadPictures(TWImageCache& cache, const TWGameState& state) {
    std::vector<std::uint32_t> statics;
    statics.reserve(state.statics().size());
    for (const auto& image : state.statics()) statics.push_back(image.image);
    cache.preloadStaticImages(statics);
    std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>> mobiles;
    for (const auto& [id, position] : state.positionedMobiles()) {
        const auto found = state.mobileDefinitions().find(id);
        if (found == state.mobileDefinitions().end()) continue;  // a position the server never defined
        mobiles.emplace_back(found->second.imageId, found->second.imageColors);
    }
    cache.preloadMobiles(mobiles);
}

}  // namespace

void FramePipeline::preloadImages(const TWGameState& state) const {
    {
        std::lock_guard lock(preloads_->mutex);
        // If frames 2 and 3 arrive while 1 loads, 2 waits, 3 overwrites it, and 2 is never loaded.
        preloads_->waiting = state;
        if (preloads_->running) return;  // the running block takes it next
        // Set under the same lock as the test above; otherwise two callers could both start a
        // block.
        preloads_->running = true;
    }
    DispatchQueue::global(QualityOfService::userInitiated)->async([cache = imageCache_, preloads = preloads_] {
        for (;;) {
            std::optional<TWGameState> next;
            {
                std::lock_guard lock(preloads->mutex);
                // Finding the slot empty and clearing `running` must share one lock. Were it
                // released between them, a caller could store a state, see `running` still true
                // and leave, and that state would sit unloaded until another call.
                if (!preloads->waiting) {
                    preloads->running = false;
                    return;
                }
                // Moving out of the optional would leave it engaged with a moved-from state, and
                // the loop would never see it empty.
                next = std::exchange(preloads->waiting, std::nullopt);
            }
            // Loads outside the lock, so preloadImages() never waits for pictures.
            preloadPictures(*cache, *next);
        }
    });
}

bool FramePipeline::preloading() const {
    std::lock_guard lock(preloads_->mutex);
    return preloads_->running;
}

void FramePipeline::deliver(FrameSessionView& session, const TWGameState& state, const LabelConfigurationProtocol& labels,
                            Output output) {
    if (session.log()) session.log()->appendSpeechBubbles(state, labels);
    if (output.music) {
        if (auto music = session.environment().musicClient()) {
            for (const auto& command : state.musicCommands()) music->handle(session.sessionId(), command);
        }
    }
    std::vector<std::uint16_t> sounds = frameSounds(state, labels, output.thinkSounds);
    if (!sounds.empty()) {
        if (auto sound = session.environment().soundClient()) sound->play(session.sessionId(), sounds);
    }
}

// In "Ann to you: hi" the first colon is at 10, so the head is "Ann to you"; dropping the 7
// characters of " to you" leaves "Ann" for the label lookup. A think without a colon or a known
// suffix adds nothing.
std::vector<std::uint16_t> FramePipeline::frameSounds(const TWGameState& state,
                                                      const LabelConfigurationProtocol& labels,
                                                      ThinkSounds thinkSounds) {
    std::vector<std::uint16_t> sounds = state.sounds();
    static constexpr std::string_view suffixes[] = {" to you", " to a group", " to your clan"};
    for (const auto& bubble : state.speechBubbles()) {
        if (bubble.type != BubbleType::think) continue;
        const std::size_t colon = bubble.message.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view head(bubble.message.data(), colon);
        bool added = false;
        for (std::string_view suffix : suffixes) {
            if (!head.ends_with(suffix)) continue;
            const std::string sender(head.substr(0, head.size() - suffix.size()));
            const auto kind = labels.status(sender).kind();
            if (kind != LabelStatus::Kind::blocked && kind != LabelStatus::Kind::ignored) {
                sounds.push_back(kThinkToSound);
                added = true;
            }
            break;
        }
        // Only a sound really added ends the search: a blocked sender's think does not use up the
        // frame's one sound.
        if (added && thinkSounds == ThinkSounds::oncePerFrame) break;
    }
    return sounds;
}
