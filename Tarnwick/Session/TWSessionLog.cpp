/*
 * Keeps the newest log lines in memory and carries every batch to the sidebar and the text-log
 * view on the main queue. An append first stores a copy of its lines under the storage mutex, then
 * adds them to the waiting steps under a second mutex. Whoever adds the first step since the last
 * drain queues one drain block, which swaps out all steps and calls the views with no lock held.
 * Restarts travel through the same steps, so they keep their place among the lines. A budget
 * shared by the logs limits what may wait; beyond it a log drops its own oldest waiting lines and
 * leaves a count in their place.
 */
#include "Tarnwick/Session/TWSessionLog.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Render/TWLanguageHelper.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iterator>
#include <utility>

namespace {

const char* describe(SystemColor color) {
    switch (color) {
    case SystemColor::text: return "textColor";
    case SystemColor::red: return "systemRedColor";
    case SystemColor::blue: return "systemBlueColor";
    case SystemColor::teal: return "systemTealColor";
    case SystemColor::purple: return "systemPurpleColor";
    case SystemColor::quaternaryLabel: return "quaternaryLabelColor";
    }
    // Reached only by a value that matches no enumerator.
    return "textColor";
}

const LogColor textColor = LogColor::system(SystemColor::text);

bool isBlockedOrIgnored(const LabelStatus& status) {
    return status.kind() == LabelStatus::Kind::blocked || status.kind() == LabelStatus::Kind::ignored;
}

// Picks the name and colour from the speaker's mobile definition, then lets a thought override the
// colour.
TWSessionLog::Line speechLine(const TWGameState& gameState, const LabelConfigurationProtocol& labels,
                              const FrameSpeechBubble& bubble, TWSessionLog::Clock::time_point timestamp) {
    const std::string& player = gameState.playerMobileName();
    // Stays when the speaker has no definition or an empty name; no label is looked up for the
    // bubble's speaker then.
    std::string name = "Something";
    LogColor color = textColor;
    const auto definition = gameState.mobileDefinitions().find(bubble.speaker);
    if (definition != gameState.mobileDefinitions().end() && !definition->second.name.empty()) {
        name = definition->second.name;
        // The type is tested before the name, so a mobile that is no player but bears the player's
        // name still gets the plain colour.
        if (definition->second.charType != MobileType::player) {
            color = textColor;
        } else if (name == player) {
            color = LogColor::asset("LogBubbleTextSelf", SystemColor::text);
        } else {
            const LabelStatus status = labels.status(name);
            if (isBlockedOrIgnored(status)) {
                color = LogColor::system(SystemColor::quaternaryLabel);
            } else if (status.kind() == LabelStatus::Kind::labeled) {
                color = LogColor::asset("LogBubbleTextFriend", SystemColor::text);
            }
        }
    }

    bool emphasis = false;
    // A thought is judged by the speaker split from its message, not by the bubble's mobile, so
    // the colour found above is discarded. The player's own thought keeps the plain colour but is
    // emphasised, one from a labeled player gets colour and emphasis, one from a blocked or
    // ignored player is greyed. A message that cannot be split stays plain.
    if (bubble.type == BubbleType::think) {
        color = textColor;
        if (const auto split = TWLanguageHelper::splitSpeaker(bubble.message)) {
            if (split->speaker == player) {
                emphasis = true;
            } else {
                const LabelStatus status = labels.status(split->speaker);
                if (isBlockedOrIgnored(status)) {
                    color = LogColor::system(SystemColor::quaternaryLabel);
                } else if (status.kind() == LabelStatus::Kind::labeled) {
                    color = LogColor::asset("LogThinkTo", SystemColor::text);
                    emphasis = true;
                }
            }
        }
    }

    TWSessionLog::Line line;
    line.timestamp = timestamp;
    line.color = std::move(color);
    line.italic = emphasis;
    line.underline = emphasis;
    line.text = TWLanguageHelper::logLine(bubble, name, gameState.frameNumber());
    line.sidebar = false;
    return line;
}

// The bytes a string keeps outside itself: none while it is short enough to live inside the
// string, otherwise its buffer with the allocator's header and rounding.
std::size_t outsideBytes(const std::string& text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    const auto* self = reinterpret_cast<const std::byte*>(&text);
    // The built-in < gives no dependable order for pointers into different objects; std::less
    // does.
    const std::less<const std::byte*> before;
    // Text that starts within the string object itself has no buffer of its own.
    if (!before(data, self) && before(data, self + sizeof text)) return 0;
    constexpr std::size_t header = 16;  // glibc's chunk header and alignment
    // Adds the terminator and the header, then rounds up to a multiple of 16: a capacity of 100
    // gives 117 bytes, counted as 128.
    return (text.capacity() + 1 + header + header - 1) / header * header;
}

// What a waiting line holds beyond its place in its batch.
std::size_t outsideBytes(const TWSessionLog::Line& line) {
    return outsideBytes(line.text) + (line.color.assetName ? outsideBytes(*line.color.assetName) : 0);
}

// The text log's line in place of the lines the guard dropped.
TWSessionLog::Line droppedLinesNotice(std::size_t count, TWSessionLog::Clock::time_point timestamp) {
    TWSessionLog::Line line;
    line.timestamp = timestamp;
    line.color = LogColor::asset("LogAnnouncement", SystemColor::text);
    line.text = count == 1 ? "* 1 line was dropped here: text came in faster than the client could take it."
                           : "* " + std::to_string(count) +
                                 " lines were dropped here: text came in faster than the client could take it.";
    line.sidebar = false;
    return line;
}

}  // namespace

const std::shared_ptr<WaitingTextBudget>& WaitingTextBudget::program() {
    static NeverDestroyed<std::shared_ptr<WaitingTextBudget>> budget(
        std::make_shared<WaitingTextBudget>(TWSessionLog::defaultMaximumWaitingBytes));
    return *budget;
}

// `own` must be the figure this log last passed to `held`, because it is subtracted from a total
// that contains it. With a bound of 64 MB and one other log holding 60, a log holding nothing is
// left 4, but its share is 64 / 2, so it may hold 32. The sum can therefore exceed the bound.
std::size_t WaitingTextBudget::allowance(std::size_t own) const {
    std::lock_guard lock(mutex_);
    const std::size_t others = total_ - own;
    const std::size_t left = others < bound_ ? bound_ - others : 0;
    // The asking log counts among those sharing, whether it holds anything yet or not.
    const std::size_t share = bound_ / (holders_ + (own == 0 ? 1 : 0));
    return std::max(left, share);
}

// The count of holders changes only when a log goes from nothing to something or back, so `before`
// must be exactly what the log reported last.
void WaitingTextBudget::held(std::size_t before, std::size_t after) {
    if (before == after) return;
    std::lock_guard lock(mutex_);
    total_ = total_ - before + after;
    if (before == 0) ++holders_;
    if (after == 0) --holders_;
}

std::size_t WaitingTextBudget::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

// Call with the waiting mutex held. The budget's mutex is taken inside it, and the budget never
// calls back into a log, so the two are always locked in this order.
void TWSessionLog::Waiting::tell() {
    const std::size_t now = heldBytes();
    budget->held(told, now);
    told = now;
}

// For example "LogClanning" (systemBlueColor), or just systemRedColor for a colour without an
// asset.
std::string describe(const LogColor& color) {
    if (color.assetName) return "\"" + *color.assetName + "\" (" + describe(color.fallback) + ")";
    return describe(color.fallback);
}

// Friends are set in bold except in normal messages and announcements, where the flag is ignored.
// Only the log-only type is kept out of the sidebar.
TWSessionLog::Line TWSessionLog::Line::fromSidebarMessage(Clock::time_point timestamp, const SidebarMessage& message) {
    Line line;
    line.timestamp = timestamp;
    line.text = message.message;
    using Type = SidebarMessage::MessageType;
    switch (message.type) {
    case Type::normal: line.color = LogColor::asset("LogBubbleTextSelf", SystemColor::text); break;
    case Type::clanning:
        line.color = LogColor::asset("LogClanning", SystemColor::blue);
        line.bold = message.isFriend;
        line.italic = true;
        break;
    case Type::sharing:
        line.color = LogColor::asset("LogSharing", SystemColor::teal);
        line.bold = message.isFriend;
        break;
    case Type::announcement: line.color = LogColor::asset("LogAnnouncement", SystemColor::red); break;
    case Type::fallen:
        line.color = LogColor::asset("LogFallen", SystemColor::purple);
        line.bold = message.isFriend;
        break;
    case Type::logOnly:
        line.color = LogColor::asset("LogBubbleTextSelf", SystemColor::text);
        line.bold = message.isFriend;
        line.sidebar = false;
        break;
    }
    return line;
}

// The line count is raised to at least 1, since `keepNewest` with a maximum of 0 would drop even
// the newest line.
TWSessionLog::TWSessionLog(std::weak_ptr<SidebarView> sidebar, std::weak_ptr<TextLogView> loggerView,
                           std::size_t maximumLineCount, std::function<Clock::time_point()> now,
                           std::size_t maximumTextBytes, std::shared_ptr<WaitingTextBudget> waitingBudget)
    : storage_(std::make_shared<Storage>()),
      waiting_(std::make_shared<Waiting>()),
      views_(std::make_shared<Views>()),
      maximumLineCount_(std::max<std::size_t>(maximumLineCount, 1)),
      maximumTextBytes_(maximumTextBytes),
      now_(std::move(now)) {
    views_->sidebar = std::move(sidebar);
    views_->loggerView = std::move(loggerView);
    // `post` and `tell` use the budget without a check, so a null one is stopped here.
    if (!waitingBudget) fatalError("A session log needs the budget of text waiting for the main thread");
    waiting_->budget = std::move(waitingBudget);
}

// Takes effect from the next step a drain handles; lines drained while there was no sidebar are
// not sent again.
void TWSessionLog::setSidebar(std::weak_ptr<SidebarView> sidebar) {
    std::lock_guard lock(views_->mutex);
    views_->sidebar = std::move(sidebar);
}

void TWSessionLog::appendClientMessage(const std::string& text) { appendClientMessages({text}); }

void TWSessionLog::appendClientMessages(const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    // Read once, so that all texts of the batch share one timestamp.
    const Clock::time_point timestamp = now_();
    std::vector<Line> lines;
    lines.reserve(texts.size());
    for (const std::string& text : texts) {
        Line line;
        line.timestamp = timestamp;
        const bool notice = text.starts_with("\u2022") || text.starts_with("*");
        line.color = notice ? LogColor::asset("LogAnnouncement", SystemColor::text) : textColor;
        line.text = text;
        line.sidebar = true;
        lines.push_back(std::move(line));
    }
    append(std::move(lines));
}

void TWSessionLog::append(std::vector<Line> lines) {
    if (lines.empty()) return;
    {
        std::lock_guard lock(storage_->mutex);
        // Passes a copy, because the same lines are moved into the waiting steps below.
        keepNewest(storage_->lines, storage_->textBytes, lines, maximumLineCount_, maximumTextBytes_);
    }
    // The storage mutex is released by now, so appends from two threads may reach the views in
    // another order than they were stored.
    post({std::move(lines), std::nullopt});
}

// Adds a step, or joins its lines to the last batch, then trims to the allowance, reports to the
// budget and queues a drain if none is pending. All but the queueing happens under the waiting
// mutex.
void TWSessionLog::post(Waiting::Step step) {
    bool postDrain = false;
    {
        std::lock_guard lock(waiting_->mutex);
        auto& steps = waiting_->steps;
        const std::size_t allowance = waiting_->budget->allowance(waiting_->told);
        if (step.restartName) {
            waiting_->bytes += outsideBytes(*step.restartName);
            steps.push_back(std::move(step));
        } else {
            std::size_t outside = 0;
            // Measured before the lines are moved, as a moved-from string no longer owns its
            // buffer.
            for (const Line& line : step.lines) outside += outsideBytes(line);
            // Lines that follow a restart need a batch of their own; joined to an earlier one they
            // would reach the views before the restart.
            if (steps.empty() || steps.back().restartName) {
                // Counts capacity, not size: the vector is moved in with all its room.
                waiting_->bytes += step.lines.capacity() * sizeof(Line) + outside;
                steps.push_back(std::move(step));
            } else {
                auto& batch = steps.back().lines;
                const std::size_t needed = batch.size() + step.lines.size();
                if (needed > batch.capacity()) {
                    // The room doubles while the bound has room for it, and near the bound grows
                    // by a thirty-second of it: a batch doubled there would hold up to twice what
                    // the guard allows, which would then drop half of what waits at once.
                    const std::size_t held = waiting_->heldBytes();
                    const std::size_t free = held < allowance ? (allowance - held) / sizeof(Line) : 0;
                    // A batch with room for 1000 lines grows by 1000 while at least that many more
                    // fit. If only 100 fit and `growthLines` gives 200, it grows by 200.
                    const std::size_t growth = std::min(batch.capacity(), std::max(free, growthLines(allowance)));
                    // The old room is taken off and the new one read back after `reserve`, which
                    // may allot more than was asked.
                    waiting_->bytes -= batch.capacity() * sizeof(Line);
                    batch.reserve(std::max(needed, batch.capacity() + growth));
                    waiting_->bytes += batch.capacity() * sizeof(Line);
                }
                batch.insert(batch.end(), std::make_move_iterator(step.lines.begin()),
                             std::make_move_iterator(step.lines.end()));
                waiting_->bytes += outside;
            }
            if (waiting_->heldBytes() > allowance) makeRoom(allowance);
        }
        waiting_->tell();
        // Set under the same lock that added the step, so a step never waits without a drain to
        // come.
        postDrain = !std::exchange(waiting_->drainPosted, true);
    }
    // The block shares ownership of both structures, so it can still deliver the lines after the
    // log is gone.
    if (postDrain) DispatchQueue::main()->async([waiting = waiting_, views = views_] { drain(*waiting, *views); });
}

std::size_t TWSessionLog::growthLines(std::size_t allowance) {
    // At least one line, so that a small allowance still lets a batch grow.
    return std::max<std::size_t>(allowance / 32 / sizeof(Line), 1);
}

// Call with the waiting mutex held and a batch of lines as the last step. Works from the oldest
// batch on and leaves restarts alone. A batch that loses all its lines keeps its step, which
// carries the count for the notice.
void TWSessionLog::makeRoom(std::size_t allowance) {
    // A thirty-second of the bound is made free at once: dropping from the front of a batch
    // moves the lines behind it, and doing that for every frame of a flood that meets the bound
    // would cost what the whole wait holds each time.
    const std::size_t kept = allowance - allowance / 32;
    auto& steps = waiting_->steps;
    for (auto it = steps.begin(); it != steps.end() && waiting_->heldBytes() > kept; ++it) {
        if (it->restartName) continue;
        std::vector<Line>& lines = it->lines;
        const bool last = std::next(it) == steps.end();
        // The lines that stay go into a batch of their own size, the last one with room for the
        // lines to come (as it would grow): the room of those dropped is given back.
        const std::size_t room = last ? growthLines(allowance) : 0;
        // The batch's room leaves the sum first; the loop below then weighs the room its remaining
        // lines would need. An older batch with spare room may shrink enough without losing a
        // line.
        waiting_->bytes -= lines.capacity() * sizeof(Line);
        std::size_t dropped = 0;
        // Of three lines the last batch can lose two, an earlier batch all three.
        while (dropped + (last ? 1 : 0) < lines.size() &&
               waiting_->heldBytes() + (lines.size() - dropped + room) * sizeof(Line) > kept) {
            waiting_->bytes -= outsideBytes(lines[dropped]);
            ++dropped;
        }
        std::vector<Line> staying;
        staying.reserve(lines.size() - dropped + room);
        staying.insert(staying.end(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(dropped)),
                       std::make_move_iterator(lines.end()));
        // Must be read before the swap, while `lines` still holds the dropped ones.
        if (dropped > 0) it->droppedAt = lines[dropped - 1].timestamp;
        lines.swap(staying);
        waiting_->bytes += lines.capacity() * sizeof(Line);
        // Adds up, since the same batch may be trimmed several times before a drain.
        it->droppedBefore += dropped;
        waiting_->droppedLines += dropped;
    }
}

void TWSessionLog::drain(Waiting& waiting, Views& views) {
    std::vector<Waiting::Step> steps;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(waiting.mutex);
        // Also hands over the room of the steps, so the log then reports holding nothing.
        steps.swap(waiting.steps);
        waiting.bytes = 0;
        waiting.tell();
        dropped = std::exchange(waiting.droppedLines, 0);
        // Cleared in the same lock as the swap: anything added later queues a new drain.
        waiting.drainPosted = false;
    }
    if (dropped > 0) {
        Logger("ui.sessionLog")
            .warning("Text lines dropped while the main thread was held", {{"count", std::to_string(dropped)}});
    }
    for (const Waiting::Step& step : steps) {
        // Locked anew for each step, so a view that is set or goes away in between is noticed.
        const auto [sidebar, loggerView] = views.lock();
        if (step.restartName) {
            if (sidebar) sidebar->clear();
            if (loggerView) loggerView->startLog(*step.restartName);
            continue;
        }
        // Where the dropped lines were, in the text log (and so in its file).
        if (step.droppedBefore > 0 && loggerView)
            loggerView->append({droppedLinesNotice(step.droppedBefore, step.droppedAt)});
        // A batch emptied by the guard brings only its notice.
        if (!step.lines.empty()) {
            if (sidebar) sidebar->append(step.lines);
            if (loggerView) loggerView->append(step.lines);
        }
    }
}

std::vector<TWSessionLog::Line> TWSessionLog::frameLines(const TWGameState& gameState,
                                                         const LabelConfigurationProtocol& labels,
                                                         Clock::time_point timestamp) {
    std::vector<Line> lines;
    lines.reserve(gameState.messages().size() + gameState.speechBubbles().size());
    for (const SidebarMessage& message : gameState.messages())
        lines.push_back(Line::fromSidebarMessage(timestamp, message));
    for (const FrameSpeechBubble& bubble : gameState.speechBubbles()) {
        lines.push_back(speechLine(gameState, labels, bubble, timestamp));
    }
    return lines;
}

void TWSessionLog::appendSpeechBubbles(const TWGameState& gameState, const LabelConfigurationProtocol& labels) {
    if (gameState.messages().empty() && gameState.speechBubbles().empty()) return;
    append(frameLines(gameState, labels, now_()));
}

void TWSessionLog::restart(const std::string& characterName) {
    {
        std::lock_guard lock(storage_->mutex);
        storage_->lines.clear();
        storage_->textBytes = 0;
    }
    // Lines still waiting are not withdrawn; they come before the restart and so reach the old
    // log.
    post({{}, characterName});
}

// `textBytes` must match `lines` on entry, or the subtraction goes wrong. With 4 lines stored and
// a maximum of 5, a batch of 3 pushes out the 2 oldest. With at most 100 bytes, texts of 60, 30
// and 50 lose the first and stop at 80.
void TWSessionLog::keepNewest(std::deque<Line>& lines, std::size_t& textBytes, std::vector<Line> batch,
                             std::size_t maximumCount, std::size_t maximumBytes) {
    const std::size_t skipped = batch.size() > maximumCount ? batch.size() - maximumCount : 0;
    for (auto it = batch.begin() + static_cast<std::ptrdiff_t>(skipped); it != batch.end(); ++it) {
        textBytes += it->text.size();
        lines.push_back(std::move(*it));
    }
    while (lines.size() > maximumCount || (lines.size() > 1 && textBytes > maximumBytes)) {
        textBytes -= lines.front().text.size();
        lines.pop_front();
    }
}

std::optional<TWSessionLog::Line> TWSessionLog::lastLine() const {
    std::lock_guard lock(storage_->mutex);
    if (storage_->lines.empty()) return std::nullopt;
    // A copy made under the lock, so the caller holds nothing that a later append could remove.
    return storage_->lines.back();
}

std::size_t TWSessionLog::lineCount() const {
    std::lock_guard lock(storage_->mutex);
    return storage_->lines.size();
}

std::string TWSessionLog::formatTimestamp(Clock::time_point timestamp) {
    const std::time_t seconds = Clock::to_time_t(timestamp);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Hours 0 and 12 both show as 12, and 13 as 1: five past midnight reads "12:05:00a".
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%02d %d:%02d:%02d%s ", local.tm_mon + 1, local.tm_mday, local.tm_year % 100,
                  hour, local.tm_min, local.tm_sec, local.tm_hour < 12 ? "a" : "p");
    return text;
}
