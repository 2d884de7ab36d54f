#pragma once
// GamePlayDelegate: the connection delegate of a live game session. It answers the server's
// nonce with the log-in request, hands the log-in outcome to whoever asked for the log-in, runs
// every frame through the per-frame pipeline (answering the frame first, then recording what it
// tells of characters and ticking the macros), and returns the session to ready when the
// connection dies. Macro effects go to its MacroEffectApplier.
//
// Every connection event arrives on the main queue. The delegate holds its session and the
// typed-line text box weakly; the session's states hold the delegate.

#include "Platform/Logging/Logging.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"
#include "Tarnwick/Session/CharacterDatabaseRecorder.h"
#include "Tarnwick/Session/FramePipeline.h"
#include "Tarnwick/Session/MacroEffectApplier.h"
#include "Tarnwick/Session/SessionInterfaces/GameplayDelegateProtocol.h"
#include "Tarnwick/Session/SessionInterfaces/MacroContentLoader.h"
#include "Tarnwick/Session/SessionInterfaces/TypedLineTextBox.h"
#include "Tarnwick/Session/SessionViews/GameplaySessionView.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LabelListLoader;
class TWAssets;
class UpdateManager;

class GamePlayDelegate final : public TWConnectionDelegate,
                               public GameplayDelegateProtocol,
                               public std::enable_shared_from_this<GamePlayDelegate> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Main queue; `owner` must be alive. Starts loading the character's labels and macros.
    static std::shared_ptr<GamePlayDelegate> create(const std::shared_ptr<GameplaySessionView>& owner,
                                                    std::shared_ptr<TWAssets> assets, std::string characterName,
                                                    std::string password,
                                                    std::weak_ptr<TypedLineTextBox> inputTextField,
                                                    LoginResponseHandler loginResponseHandler);
    GamePlayDelegate(Passkey, const std::shared_ptr<GameplaySessionView>& owner, std::shared_ptr<TWAssets> assets,
                     std::string characterName, std::string password, std::weak_ptr<TypedLineTextBox> inputTextField,
                     LoginResponseHandler loginResponseHandler);
    ~GamePlayDelegate() override;

    // ---- TWConnectionDelegate ----
    void connectionReceivedNonce(const ConnectionPtr& connection, const std::vector<std::uint8_t>& nonce,
                                 const ServerVersionCheck& versionCheck) override;
    void connectionUpdateRequired(const ConnectionPtr& connection, const TWVersion& serverVersion,
                                  const TWVersion& imageVersion, const TWVersion& soundVersion,
                                  const std::string& downloadUrl) override;
    void connectionLoginResponse(const ConnectionPtr& connection, const LoginResponse& response) override;
    void connectionAccountResponse(const ConnectionPtr&, const AccountResponse&) override {}
    void connectionPasswordChanged(const ConnectionPtr&, const std::string&) override {}
    void connectionPasswordChangeRefused(const ConnectionPtr&, const TcpStatusValue&, const std::string&) override {}
    void connectionUnknownPacket(const ConnectionPtr&, TcpPacketType, const std::vector<std::uint8_t>&) override {}
    void connectionReceivedPacket(const ConnectionPtr& connection, const std::vector<std::uint8_t>& packet) override;
    void receiveFrame(const ConnectionPtr& connection, const UdpFrame& frame,
                      const std::vector<TextSegment>& reliableFrames) override;
    void connectionStoppedReceivingFrames(const ConnectionPtr& connection, const std::string& notice) override;
    void connectionDied(const ConnectionPtr& connection, const std::optional<std::string>& reason) override;
    std::string name() const override { return "Gameplay"; }

    // ---- GameplayDelegateProtocol ----
    bool takesTypedInput() const override { return true; }
    void applyMacroResult(const MacroInvocationResult& result) override;
    MacroInputText macroInputText() const override;
    std::shared_ptr<MacroContentLoader> macroLoader() const { return macroLoader_; }

    // The character being played (the server's welcome text may have renamed it).
    const std::string& characterName() const { return characterName_; }
    const TWGameState& gameState() const { return gameState_; }
    const std::vector<std::string>& serverMessagesToInject() const { return serverMessagesToInject_; }

    // ---- helpers with rules of their own ----
    // The name in a welcome text: the second piece when the text splits at its double quotes into
    // exactly two non-empty pieces, and only when it has letters or digits to name files by.
    static std::optional<std::string> nameFromWelcome(const std::string& message);
    // How a macro sees an inventory item ("Axe <#2: Old>").
    static MacroInventoryItem macroInventoryItem(const TWGameState::Inventory::Item& item);
    // What one macro tick sees of the frame's state and the session's selections.
    static MacroTickData tickData(const TWGameState& state, const GameplaySessionView* owner);

private:
    void registerObservers();
    void restartUpdateCheck();
    // The server wants another version: a log-in under way ends with a message.
    void endLogInForUpdate(const ConnectionPtr& connection);
    // Ends a log-in still waiting for its answer with `reason`; false when none waits.
    bool endLogIn(const ConnectionPtr& connection, const std::string& reason);
    void wipePassword();

    const Logger logger_{"ui.gameplayDelegate"};
    const std::weak_ptr<GameplaySessionView> owner_;
    const std::shared_ptr<TWAssets> assets_;
    const std::shared_ptr<NotificationCenter> center_;
    // The session's update manager, which the delegate may restart after the session has gone.
    const std::shared_ptr<UpdateManager> updateManager_;
    std::string characterName_;
    std::string password_;  // until the log-in request is built, then wiped
    LoginResponseHandler loginResponseHandler_;
    std::shared_ptr<MacroContentLoader> macroLoader_;
    std::unique_ptr<LabelListLoader> labelListLoader_;
    TWGameState gameState_;
    std::vector<std::string> serverMessagesToInject_;
    const FramePipeline pipeline_;
    MacroEffectApplier effects_;
    // The session's own; its budget of new rows is the database's, which every session shares.
    const CharacterDatabaseRecorder characterDatabase_;
    std::vector<NotificationObserverToken> observers_;
};
