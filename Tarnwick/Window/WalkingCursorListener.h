#pragma once
// What the play fields tell the walking cursor: which session's field is in front, and whether
// that session's character walks by the mouse. The application installs the cursor that turns
// these reports into the turning crosshair; until then the reports go nowhere. Main thread.

class WalkingCursorListener {
public:
    virtual ~WalkingCursorListener() = default;
    // The session's window became the key window.
    virtual void activate(int sessionIndex) = 0;
    // The session's character starts or stops walking by the mouse.
    virtual void setMoving(bool moving, int sessionIndex) = 0;
};

// The listener the play fields report to; null: none. The listener must outlive every report.
void setWalkingCursorListener(WalkingCursorListener* listener);
WalkingCursorListener* walkingCursorListener();
