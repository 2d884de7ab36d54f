#pragma once
// FrameSessionView: the session as the per-frame pipeline (FramePipeline::deliver) sees it: the
// log a frame's lines go to, and the helpers and session id its music and sounds are played
// under. TWGameSession implements it; a live frame and a movie frame use it alike.

#include <memory>

struct GameSessionEnvironment;
class TWSessionLog;

class FrameSessionView {
public:
    virtual ~FrameSessionView() = default;
    virtual int sessionId() const = 0;
    virtual const GameSessionEnvironment& environment() const = 0;
    virtual const std::shared_ptr<TWSessionLog>& log() const = 0;
};
