#pragma once
// What the play fields tell the walking cursor: which session's field is in front, and whether
// that session's character walks by the mouse. A play field posts each report on its session's
// notification centre, with the session as sender; the application has its cursor follow them
// (followPlayFields). Main thread.

#include "Platform/NotificationCenter/NotificationCenter.h"

#include <vector>

class TWGameSession;

// The session's window became the key window.
struct PlayFieldInFront {
    using Sender = TWGameSession;
    int sessionIndex = 0;
};

// The session's character starts or stops walking by the mouse.
struct PlayFieldWalking {
    using Sender = TWGameSession;
    bool moving = false;
    int sessionIndex = 0;
};

class WalkingCursorListener {
public:
    virtual ~WalkingCursorListener() = default;
    virtual void activate(int sessionIndex) = 0;
    virtual void setMoving(bool moving, int sessionIndex) = 0;
};

// Hands `listener` every report posted on `center`, from any session, until the tokens go.
[[nodiscard]] std::vector<NotificationObserverToken> followPlayFields(NotificationCenter& center,
                                                                      WalkingCursorListener& listener);
