#pragma once
// GameplaySessionView: the session as its live game-play delegate (GamePlayDelegate) sees it:
// the state the log-in and the frames move, the pointer each frame answers with, the selections a
// macro tick reads, the windows, movies, log and helpers a frame reaches, and the views of the
// parts the delegate drives itself (the frame pipeline and the macro effects). TWGameSession
// implements it. Main queue only.

#include "MacroLib/MacroInvocationResult.h"
#include "TWProtocolLib/TcpReply.h"
#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Session/SessionState.h"
#include "Tarnwick/Session/SessionViews/FrameSessionView.h"
#include "Tarnwick/Session/SessionViews/MacroEffectsSessionView.h"

#include <functional>
#include <memory>
#include <string>

class PublishedPointerReport;
class SessionCommands;
class SessionMovies;
class TWGameSession;

using LoginResponseHandler = std::function<void(const LoginResponse&)>;

class GameplaySessionView : public FrameSessionView, public MacroEffectsSessionView {
public:
    virtual void setState(GameSessionState state) = 0;
    virtual void publishState(GameSessionState state) = 0;
    virtual void interruptMacros(MacroCancellationReason reason) = 0;
    virtual void send(const std::string& command, bool opportunistic) = 0;
    virtual void appendClientMessage(const std::string& text) = 0;
    virtual SessionMovies& movies() const = 0;
    virtual SessionCommands& commands() const = 0;
    virtual TWGameState::HoverState currentHoverState() = 0;
    virtual UdpResponse pointerSample() = 0;
    virtual const std::shared_ptr<PublishedPointerReport>& publishedPointerReport() const = 0;
    virtual void publishPointerSampleAfterThisTask() = 0;
    virtual std::string latestTextLogLine() const = 0;
    // The session itself, as the sender its notifications name and the session a macro loader
    // is made for.
    virtual std::shared_ptr<TWGameSession> sharedSession() = 0;
};
