/*
 * Asks the game server whether the installed data files are current and carries the answer through
 * one state variant. A check opens the two files and a connection; what the connection reports
 * then leads to ready assets, a question to the user, an update session or a failure, and a
 * finished session leads back to opening the files. Each change goes through mutateState, which
 * also ends a session that the new state no longer holds. Callbacks compare their connection or
 * session with the one in the state, because a new check may have replaced it before they run.
 * Assets reach the app session before the state that announces them is returned.
 */
#include "Tarnwick/Updates/UpdateManager.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/DataFiles/TWSoundFile.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/Updates/StagingFolder.h"
#include "Tarnwick/Updates/UpdateFiles.h"

#include <filesystem>
#include <future>

namespace {

constexpr const char* imageFileName = "TW_Images";
constexpr const char* soundFileName = "TW_Sounds";

// Shown when no alternate server is in use, so that impersonation is not offered.
constexpr const char* olderServerText =
    "The Tarnwick server appears to be older than this client is configured for.  Please wait a moment for the "
    "server to be updated.";
// Shown when the user answers "Cancel", and also when no prompt is set and the question cannot be
// asked.
constexpr const char* declinedImpersonationText =
    "This Tarnwick server is older than this client.  Please quit and try again, and this time choose to "
    "impersonate.";
// Serves two cases: a first load whose connection died without giving a reason, and an accepted
// impersonation with no data files to impersonate with.
constexpr const char* firstLoadFailedText = "Something went wrong while looking for the Tarnwick data files.";
// Used only when a file is absent after the update; a file that is present but unusable reports
// its own problem instead.
constexpr const char* vanishedText = "Asset files vanished between update and reload.";

}  // namespace

// Null in the four other states, and also in a checking state whose connection was cleared while
// the impersonation question is open. A callback that compares its own live connection with this
// result therefore finds no match in either case.
std::shared_ptr<TWConnection> UpdateManager::State::connection() const {
    if (const auto* c = std::get_if<checkingForFirstLoad>(&value)) return c->connection;
    if (const auto* c = std::get_if<checkingForUpdate>(&value)) return c->connection;
    return nullptr;
}

// make_shared needs a public constructor, and the private Passkey keeps outsiders from calling it.
// A manager is thus owned by a shared_ptr from the beginning, which shared_from_this and
// weak_from_this depend on.
std::shared_ptr<UpdateManager> UpdateManager::create(Environment environment) {
    return std::make_shared<UpdateManager>(Passkey(), std::move(environment));
}

// The prompt is copied out of the environment because the environment is const while the prompt
// can be replaced later. The state holder gets the initial state, the test for terminal states and
// the translation of a state into what listeners hear; startup translates to nothing.
UpdateManager::UpdateManager(Passkey, Environment environment)
    : environment_(std::move(environment)),
      askToImpersonate_(environment_.askToImpersonate),
      state_(
          State{}, [](const State& state) { return phase(state) == Phase::ready || phase(state) == Phase::failed; },
          [](const State& state) -> std::optional<UpdateStatus> {
              // phase() casts the variant's index, so Phase must list its values in the order of
              // the variant's alternatives: a startup state has index 5 and Phase::startup is 5.
              // If the orders differed, the std::get calls below would throw.
              switch (phase(state)) {
              case Phase::startup: return std::nullopt;
              case Phase::checkingForFirstLoad: return UpdateStatus{UpdateStatus::checkingForFirstLoad{}};
              case Phase::checkingForUpdate: return UpdateStatus{UpdateStatus::checkingForUpdate{}};
              case Phase::updating:
                  return UpdateStatus{UpdateStatus::updating{std::get<State::updating>(state.value).updateSession}};
              case Phase::ready: return UpdateStatus{UpdateStatus::ready{std::get<State::ready>(state.value).assets}};
              case Phase::failed:
                  return UpdateStatus{UpdateStatus::failed{std::get<State::failed>(state.value).message}};
              }
              return std::nullopt;
          }) {
    // These three are dereferenced later without a test, so their absence is reported here and not
    // in the middle of a check.
    if (!environment_.files.defaults) fatalError("UpdateManager needs a settings store");
    if (!environment_.files.notificationCenter) fatalError("UpdateManager needs a notification centre");
    if (!environment_.appSession) fatalError("UpdateManager needs the holder of the shared assets");
}

TWAppSession& UpdateManager::appSession() const { return *environment_.appSession; }

void UpdateManager::mutateState(StateHolder::Transformation transform) {
    state_.mutate([transform = std::move(transform)](State state) {
        const auto* updating = std::get_if<State::updating>(&state.value);
        // Taken before the transformation consumes the state. The shared_ptr keeps the session
        // alive even if the new state has dropped it, so that it can still be ended.
        const std::shared_ptr<UpdateSession> before = updating ? updating->updateSession : nullptr;
        State after = transform(std::move(state));
        // A session the manager lets go of has ended, whatever it still has in flight (the other
        // file inflating, a download): nothing of it is installed or reported after this.
        const auto* still = std::get_if<State::updating>(&after.value);
        // Compares the session objects, not just the phase: a change that returns the state as it
        // was leaves the session running, while one from session A to session B ends A.
        if (before && (!still || still->updateSession != before)) before->end();
        return after;
    });
}

// A setting that is absent and one that parses to the unknown version both give
// defaultProtocolVersion, so the result is a usable version in either case.
TWVersion UpdateManager::supportedProtocolVersion() const {
    const auto text = environment_.files.defaults->stringForKey(DefaultsKey::supportedProtocolVersion);
    const TWVersion version = text ? TWVersion::parse(*text) : TWVersion::unknown();
    return version.isUnknown() ? defaultProtocolVersion : version;
}

std::optional<UpdateManager::OpenedFiles> UpdateManager::openDataFiles(std::string* problem) const {
    // A file that does not open as a whole data file, or an image file without what the game
    // window is built from, counts as missing: the check then asks for both files whole, and
    // nothing hands such a file to the window.
    auto unusable = [this, problem](const std::filesystem::path& path, const std::string& why) {
        logger_.error("Data file unusable; treated as missing", {{"file", path.string()}, {"problem", why}});
        // Keeps the first reason only. The image file is opened first, so its problem wins when
        // both files are unusable; the log still gets both.
        if (problem && problem->empty()) *problem = path.filename().string() + " is unusable: " + why;
    };
    // A missing file gives null and leaves `problem` empty, which lets the caller tell "not there"
    // from "there but unusable".
    auto open = [this, &unusable](const char* fileName) -> std::shared_ptr<const TWFileCore> {
        const auto path = environment_.files.installedFile(fileName);
        std::error_code error;
        // With the error_code overload a failed query does not throw; it returns false, and the
        // file counts as missing.
        if (!std::filesystem::exists(path, error)) return nullptr;
        auto core = std::make_shared<const TWFileCore>(path);
        if (auto why = dataFileProblem(*core)) {
            unusable(path, *why);
            return nullptr;
        }
        return core;
    };
    std::shared_ptr<TWImageFile> image;
    if (auto core = open(imageFileName)) {
        image = std::make_shared<TWImageFile>(std::move(core));
        try {
            // Called for its exception alone: an image file that lacks something the window needs
            // throws here, while the file can still be refused, and not later when the window is
            // built.
            image->windowArtwork();
        } catch (const TWResourceFileError& error) {
            unusable(image->file().path(), error.message());
            image.reset();
        }
    }
    // Opened even when the image file has already failed, so that the log names both files if both
    // are unusable.
    auto sound = open(soundFileName);
    if (!image || !sound) return std::nullopt;
    return OpenedFiles{std::move(image), std::make_shared<TWSoundFile>(std::move(sound))};
}

// The connection gets a weak reference to the manager, since the manager's state owns the
// connection; strong references both ways would keep the two alive for good.
std::shared_ptr<TWConnection> UpdateManager::openConnection(const TWVersion& protocol, const TWVersion& image,
                                                            const TWVersion& sound) {
    TWConnectionOptions options =
        environment_.connectionOptions
            ? environment_.connectionOptions()
            : TWConnectionOptions::fromUserDefaults(AppDefaults(*environment_.files.defaults));
    options.localPort.reset();  // the check never needs a fixed port
    return TWConnection::create(protocol, image, sound, weak_from_this(), DispatchQueue::main(),
                                environment_.files.notificationCenter, std::move(options));
}

// ---- the check ---------------------------------------------------------------------------------

UpdateManager::State UpdateManager::start(State) {
    // The old state is ignored, so a check can start from any phase; mutateState ends the session
    // it may have held.
    const TWVersion protocol = supportedProtocolVersion();
    if (auto files = openDataFiles()) {
        // The game can run on the installed files while the server is asked.
        auto assets = std::make_shared<TWAssets>(protocol, files->image, files->sound);
        appSession().setAssets(assets);
        // These versions go to the server and are also kept in the state, where
        // connectionUpdateRequired later reads them as the versions to update from.
        const TWVersion image = assets->presentedImageFileVersion();
        const TWVersion sound = assets->presentedSoundFileVersion();
        logger_.info(
            "Checking for an update",
            {{"protocol", protocol.description()}, {"image", image.description()}, {"sound", sound.description()}});
        // Opened inside the transformation, so a report that arrives at once has its own change
        // queued behind this one and finds this connection already in the state.
        auto connection = openConnection(protocol, image, sound);
        return State{State::checkingForUpdate{std::move(assets), image, sound, std::move(connection)}};
    }
    logger_.info("Data files missing; asking the server for a first load", {{"protocol", protocol.description()}});
    // Both versions are unknown even if one of the files is good, because openDataFiles yields
    // both files or nothing.
    return State{State::checkingForFirstLoad{openConnection(protocol, TWVersion::unknown(), TWVersion::unknown())}};
}

void UpdateManager::runCheck() {
    // The strong reference keeps the manager alive until the queued transformation has run.
    mutateState([self = shared_from_this()](State state) { return self->start(std::move(state)); });
}

void UpdateManager::reset() {
    mutateState([](State) { return State{}; });
}

bool UpdateManager::endForQuit(std::chrono::milliseconds patience) {
    // One deadline covers both waits. With a patience of 3 seconds, a state queue that takes 1
    // second to get here leaves the session 2 seconds to wind up.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The session the state held, kept here so that its end can be waited for.
    auto left = std::make_shared<std::promise<std::shared_ptr<UpdateSession>>>();
    // The promise is shared with the transformation because this function may time out and return
    // before the transformation runs and sets the value.
    auto session = left->get_future();
    mutateState([left](State state) {
        const auto* updating = std::get_if<State::updating>(&state.value);
        left->set_value(updating ? updating->updateSession : nullptr);
        return State{};
    });
    // The wait needs the state's queue to move on, so this function must not be called from that
    // queue: it would hold up the very change it waits for.
    if (session.wait_until(deadline) != std::future_status::ready) {
        logger_.warning("The update check was still busy at quit");
        return false;
    }
    const auto ended = session.get();
    if (!ended) return true;
    logger_.info("Update given up at quit");
    if (ended->waitUntilWoundUp(deadline)) return true;
    logger_.warning("An update's files were still there at quit; the next start removes them");
    return false;
}

void UpdateManager::removeLeftoverFiles(std::function<void()> done) {
    // The task captures a copy of the folder path and not the manager, so it may outlive the
    // manager.
    DispatchQueue::global(QualityOfService::utility)
        ->async([folder = environment_.files.dataFolder, done = std::move(done)] {
            StagingFolder::removeLeftovers(folder);
            if (done) done();
        });
}

void UpdateManager::connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>&,
                                            const ServerVersionCheck& versionCheck) {
    // A newer server leaves the connection open, since connectionUpdateRequired, with the versions
    // and the download address, is still to come on it.
    if (std::holds_alternative<ServerVersionCheck::serverNewer>(versionCheck.value)) return;
    connection->shutDown();

    if (std::holds_alternative<ServerVersionCheck::same>(versionCheck.value)) {
        // start() has already given these assets to the app session, so only the phase changes. If
        // another check began meanwhile, the state holds a different connection and stays as it
        // is.
        mutateState([connection](State state) {
            const auto* checking = std::get_if<State::checkingForUpdate>(&state.value);
            if (!checking || checking->connection != connection) return state;
            return State{State::ready{checking->current}};
        });
        return;
    }

    // A copy, because the answer to the question comes after this call has returned and its
    // reference parameter may be gone.
    const auto older = std::get<ServerVersionCheck::serverOlder>(versionCheck.value);
    auto fail = [this, connection](std::string message) {
        mutateState([connection, message = std::move(message)](State state) {
            if (state.connection() != connection) return state;
            return State{State::failed{message}};
        });
    };
    if (!environment_.files.defaults->boolForKey(DefaultsKey::useAlternateServer)) {
        fail(olderServerText);
        return;
    }
    const ImpersonationQuestion question{
        "Do you want to impersonate an older client version to connect to this server?",
        "The server appears to be older than this client.  Would you like to temporarily pretend to be older so we "
        "can connect?",
        "OK", "Cancel"};
    ImpersonationPrompt prompt;
    {
        // The lock covers only the copy. The prompt is called outside it, so it may itself call
        // setImpersonationPrompt without a deadlock.
        std::lock_guard lock(promptMutex_);
        prompt = askToImpersonate_;
    }
    if (!prompt) {
        fail(declinedImpersonationText);
        return;
    }
    // While the question is open the check (either kind) holds no connection (its own is shut
    // down), so a late death report of it changes nothing. "Cancel" fails whatever the state;
    // "OK" applies only to a check still waiting so.
    mutateState([connection](State state) {
        if (state.connection() != connection) return state;
        std::visit(
            [](auto& checking) {
                // Chosen at compile time for each alternative: the two checking states have a
                // connection to clear, and for the others the visitor does nothing.
                if constexpr (requires { checking.connection; }) checking.connection = nullptr;
            },
            state.value);
        return state;
    });
    // The question can stay open for any length of time, and a weak reference keeps it from
    // prolonging the manager's life.
    std::weak_ptr<UpdateManager> weak = weak_from_this();
    prompt(question, [weak, older](bool accepted) {
        auto self = weak.lock();
        if (!self) return;
        self->mutateState([self, older, accepted](State state) {
            if (!accepted) return State{State::failed{declinedImpersonationText}};
            if (phase(state) == Phase::checkingForFirstLoad && !state.connection()) {
                // No data files to present as older ones: the first load cannot go on this way,
                // and the start-up pane offers to look again.
                return State{State::failed{firstLoadFailedText}};
            }
            const auto* checking = std::get_if<State::checkingForUpdate>(&state.value);
            // A connection here means that a new check began while the question was open. An "OK"
            // to the old question then changes nothing, and the new check runs on.
            if (!checking || checking->connection) return state;
            auto assets = checking->current->impersonating(older.serverVersion, older.imageVersion, older.soundVersion);
            self->appSession().setAssets(assets);
            self->logger_.notice("Impersonating an older client", {{"protocol", older.serverVersion.description()}});
            return State{State::ready{std::move(assets)}};
        });
    });
}

void UpdateManager::setImpersonationPrompt(ImpersonationPrompt prompt) {
    // Affects later questions only; one already being asked uses the copy taken before.
    std::lock_guard lock(promptMutex_);
    askToImpersonate_ = std::move(prompt);
}

void UpdateManager::connectionUpdateRequired(const ConnectionPtr& connection, const TWVersion& serverVersion,
                                             const TWVersion& imageVersion, const TWVersion& soundVersion,
                                             const std::string& downloadUrl) {
    connection->shutDown();
    mutateState([this, connection, serverVersion, imageVersion, soundVersion, downloadUrl](State state) {
        if (state.connection() != connection) return state;
        // Stays unknown for a first load. With installed images at 1223 and a server at 1224, the
        // session gets the pair 1223 and 1224; on a first load it gets unknown and 1224.
        TWVersion imageFrom, soundFrom;  // unknown on a first load
        if (const auto* checking = std::get_if<State::checkingForUpdate>(&state.value)) {
            imageFrom = checking->imageVersion;
            soundFrom = checking->soundVersion;
        }
        UpdateSession::State initial{supportedProtocolVersion(),
                                     serverVersion,
                                     imageFrom,
                                     imageVersion,
                                     soundFrom,
                                     soundVersion,
                                     downloadUrl,
                                     {},
                                     {}};
        logger_.notice("Update required", {{"protocol", serverVersion.description()},
                                           {"image", imageVersion.description()},
                                           {"sound", soundVersion.description()},
                                           {"base", downloadUrl}});
        auto session = UpdateSession::create(std::move(initial), environment_.files);
        // Subscribed before startUpdate, so that no status is missed. The listener belongs to the
        // session's own state, so a strong reference to the session in it would be a cycle that
        // never frees.
        session->state().subscribe([weakSelf = weak_from_this(),
                                    weakSession = std::weak_ptr<UpdateSession>(session)](const ::UpdateStatus& status) {
            auto self = weakSelf.lock();
            auto session = weakSession.lock();
            if (self && session) self->sessionStatusChanged(session, status);
        });
        // A status reported from here on queues its change behind this transformation, so
        // isCurrent finds the session in the state by then.
        session->startUpdate();
        return State{State::updating{std::move(session)}};
    });
}

void UpdateManager::connectionDied(const ConnectionPtr& connection, const std::optional<std::string>& reason) {
    mutateState([connection, reason](State state) {
        // Doubles as the choice of phases: a fallback text is set for those that can fail this
        // way, and updating, ready and failed return unchanged. The connection's own reason, if
        // given, takes the place of the text.
        const char* text = nullptr;
        switch (phase(state)) {
        case Phase::checkingForFirstLoad: text = firstLoadFailedText; break;
        case Phase::checkingForUpdate: text = "Something went wrong while checking for an update."; break;
        case Phase::startup: text = "An unexpected error occurred during the update process"; break;
        default: return state;
        }
        if (phase(state) != Phase::startup && state.connection() != connection) return state;
        if (connection) connection->shutDown();
        return State{State::failed{reason.value_or(text)}};
    });
}

void UpdateManager::sessionStatusChanged(const std::shared_ptr<UpdateSession>& session, const ::UpdateStatus& status) {
    // Tested inside the transformation and not before it, because the session can be replaced or
    // dropped between the report and the queued change.
    auto isCurrent = [session](const State& state) {
        const auto* updating = std::get_if<State::updating>(&state.value);
        return updating && updating->updateSession == session;
    };
    // Both files must be finished; with one finished and the other still under way, the code below
    // finds no error and returns.
    if (status.imageStatus.is<FileUpdateStatus::finished>() && status.soundStatus.is<FileUpdateStatus::finished>()) {
        mutateState([this, isCurrent](State state) {
            if (!isCurrent(state)) return state;
            std::string problem;
            // The files are opened anew from disk with the same tests as at the start of a check,
            // so a finished session still ends in failure if either file does not pass.
            auto files = openDataFiles(&problem);
            if (!files) return State{State::failed{problem.empty() ? vanishedText : problem}};
            auto assets = std::make_shared<TWAssets>(supportedProtocolVersion(), files->image, files->sound);
            appSession().setAssets(assets);
            logger_.notice("Data files updated",
                           LogMetadata{{"image", assets->presentedImageFileVersion().description()},
                                       {"sound", assets->presentedSoundFileVersion().description()}});
            return State{State::ready{std::move(assets)}};
        });
        return;
    }
    // One cause often fails both files with the same text (a data folder that cannot be written
    // to, a server out of reach): the window shows it once.
    std::string messages;
    const std::string* shown = nullptr;
    for (const FileUpdateStatus* file : {&status.imageStatus, &status.soundStatus}) {
        const auto* error = file->as<FileUpdateStatus::error>();
        // Comparing with the last text shown is enough for two files. Two equal texts give one
        // line; "A" and "B" give "A", a line break and "B".
        if (!error || (shown && *shown == error->message)) continue;
        messages += (messages.empty() ? "" : "\n") + error->message;
        shown = &error->message;
    }
    if (messages.empty()) return;
    // An error in one file fails the whole update: leaving the updating state makes mutateState
    // end the session, including its work on the other file.
    mutateState([isCurrent, messages](State state) {
        if (!isCurrent(state)) return state;
        return State{State::failed{messages}};
    });
}
