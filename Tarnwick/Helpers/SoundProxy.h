#pragma once
// SoundProxy: the application's one client of the sound helper service.
//
// It reaches the helper by its service name (starting the QuorrelSoundHelper program beside the
// application when nothing serves it), hands it the sound data file as bookmark data with the
// user's volume and on/off setting, raises its priority, and does both again whenever the helper
// goes away (its next start then knows the file and settings). A helper that stops answering
// altogether is replaced by the services layer, and the new one is loaded the same way; while
// only sounds are sent, its liveness is asked along with them once it has been silent a few
// seconds, so a helper that froze after its load is replaced too. Each frame's sound ids are
// sent without waiting.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Services/ServiceConnection.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/DataFiles/TWSoundFile.h"
#include "Tarnwick/Helpers/SoundClient.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SoundProxy final : public SoundClient, public std::enable_shared_from_this<SoundProxy> {
public:
    struct Options {
        // Where the service listens; none: the service's usual endpoint.
        std::optional<ServiceEndpoint> endpoint;
        // The helper program; none: "QuorrelSoundHelper" beside the running executable.
        std::optional<std::filesystem::path> helperProgram;
        std::chrono::milliseconds loadTimeout{10000};
    };
    // The settings read at each load: the volume (0...1) and whether sound is on.
    struct Settings {
        std::function<float()> volume;
        std::function<bool()> enabled;
        // "SoundVolume" and "SoundEnabled" of the store, read at each load.
        static Settings fromDefaults(UserDefaults& defaults);
    };

    // Connects and loads, waiting up to `loadTimeout` for the helper's answer: never call it on
    // the main queue. The client exists whatever the load's outcome; none only when the service's
    // endpoint cannot be made (an unsafe runtime folder).
    static std::shared_ptr<SoundProxy> create(const TWSoundFile& soundFile, Settings settings, Options options);
    static std::shared_ptr<SoundProxy> create(const TWSoundFile& soundFile, Settings settings) {
        return create(soundFile, std::move(settings), Options{});
    }

    void play(std::int64_t sessionId, const std::vector<std::uint16_t>& soundIds) override;
    void endSession(std::int64_t sessionId) override;
    void crashHelper() override;
    void setEnabled(bool enabled);
    void setVolume(float volume);

    // Hands every later change of "SoundVolume" and "SoundEnabled" in `defaults` to the client
    // that `client` gives at that moment (nothing while there is none). The observations follow
    // as long as they live.
    static std::vector<DefaultsObservation> followSettings(UserDefaults& defaults,
                                                           std::function<std::shared_ptr<SoundProxy>()> client);

    // Whether a helper has answered a load yet.
    bool loaded() const { return *loaded_; }
    ServiceConnection& service() { return *service_; }

    SoundProxy(std::unique_ptr<ServiceConnection> service, Settings settings);

private:
    void load();
    void reload();

    std::unique_ptr<ServiceConnection> service_;
    Settings settings_;
    std::optional<std::vector<std::uint8_t>> bookmark_;
    std::shared_ptr<std::atomic<bool>> loaded_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DispatchSemaphore> firstLoad_ = std::make_shared<DispatchSemaphore>();
};
