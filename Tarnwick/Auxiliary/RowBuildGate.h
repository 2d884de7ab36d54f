#pragma once
// RowBuildGate: keeps a side window's row builds to at most one running and one waiting. Frames
// come far faster than a build finishes, and every frame may ask for one; a build asked for while
// one runs only marks the waiting one, which starts, and takes its snapshot, when the running one
// has delivered. So a burst of frames cannot fill the shared pool with builds of states that are
// already old, and the rows still end at the latest state. Main queue only.
//
// Every build that `ask()` (or `startWaiting`) starts must reach `delivered()` exactly once,
// whatever becomes of it: with rows, with none, after a failure or a reset. A build that never
// delivers leaves the gate running for good and no later frame builds again; one that delivers
// twice starts the waiting build early and lets two run at once.

#include <cstdint>

class RowBuildGate {
public:
    // A build is wanted: true when it should start now; false when one runs (the wanted one then
    // waits for it).
    bool ask() {
        if (running_) {
            waiting_ = true;
            return false;
        }
        running_ = true;
        return true;
    }
    // The running build, started at `generation`, has delivered: the waiting build, if any, starts
    // now by `startWaiting()` (before the delivered rows are shown, so that nothing they set off
    // can start a second). True when the delivered rows are to be shown: unless reset since, they
    // are, for rows of an older frame than the waiting build's are still newer than the shown
    // ones, and under a steady stream of frames the table moves on with every build.
    template <class StartWaiting> bool delivered(std::uint64_t generation, StartWaiting&& startWaiting) {
        running_ = waiting_;
        waiting_ = false;
        if (running_) startWaiting();
        return generation == generation_;
    }
    // What the builds so far were made from no longer holds (a log-in, a new arrangement): the
    // waiting build is dropped, and the running one's rows must not be shown.
    void reset() {
        waiting_ = false;
        ++generation_;
    }

    // Taken when a build starts, and handed back when it delivers.
    std::uint64_t generation() const { return generation_; }

private:
    bool running_ = false;
    bool waiting_ = false;
    std::uint64_t generation_ = 0;
};
