#include "Platform/Dispatch/Dispatch.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Core/NeverDestroyed.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Which queues the calling thread is running a block of, innermost last. A thread can be inside
// several queues at once through nested `sync` calls.

// The scopes form a list through the stack frames that opened them, so the thread-local is a
// plain pointer: it has no destructor and stays valid for static destructors that run `sync`
// after `main` returned.
class CurrentQueueScope;
thread_local const CurrentQueueScope* innermostScope = nullptr;

class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const DispatchQueue* queue) : queue_(queue), outer_(innermostScope) {
        innermostScope = this;
    }
    ~CurrentQueueScope() { innermostScope = outer_; }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

    const DispatchQueue* queue() const { return queue_; }
    const CurrentQueueScope* outer() const { return outer_; }

private:
    const DispatchQueue* queue_;
    const CurrentQueueScope* outer_;
};

bool threadIsInside(const DispatchQueue* queue) {
    for (const CurrentQueueScope* scope = innermostScope; scope != nullptr; scope = scope->outer())
        if (scope->queue() == queue) return true;
    return false;
}

// Runs an asynchronous block. An exception escaping a block has nowhere to go: that is a bug in
// the block, reported with the queue's label rather than as an anonymous std::terminate.
void runAsyncBlock(const DispatchQueue* queue, const DispatchWork& work) {
    CurrentQueueScope scope(queue);
    try {
        work();
    } catch (const std::exception& error) {
        fatalError("Uncaught exception in a block of queue \"" + queue->label() + "\": " + error.what());
    } catch (...) {
        fatalError("Uncaught exception in a block of queue \"" + queue->label() + "\"");
    }
}

// ---------------------------------------------------------------------------------------------
// The worker threads behind every queue. Up to a soft limit the pool grows whenever work waits
// and no worker is idle; each worker ends after a short idle spell, so thousands of idle queues
// cost no threads. Past the limit, work waits for a free worker, and a supervisor adds a worker
// when waiting work makes no progress for a moment (every worker blocked in a block that waits
// for another block): a burst of work cannot make a thread per block, and blocking blocks cannot
// starve the pool. A stated guard bounds the pool all the same (`hardLimit_`): a flood of work
// that blocks, or that arrives faster than it runs, waits in the queue instead of making threads
// without end. A thread waiting in `sync` (a worker or any other) never waits for the pool to
// find a thread for the blocks it must wait for: it runs them itself (see WorkQueue::waitForStart),
// so blocks that read synchronously from a queue they also write to asynchronously keep going
// however many workers wait that way. What the bound cannot carry is a block that waits by other
// means (a semaphore, a group, a sync onto the main queue) for work queued in the pool behind that
// many blocked workers: no code may wait so for pool work. Threads are detached and the pool's
// state is never destroyed, so a worker still finishing at process exit touches nothing that
// static destruction has torn down.

class WorkerPool {
public:
    static WorkerPool& shared() {
        static NeverDestroyed<WorkerPool> pool;
        return *pool;
    }

    void submit(DispatchWork task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (static_cast<std::size_t>(idle_) >= tasks_.size()) {
            wakeup_.notify_one();
        } else if (threads_ < softLimit_) {
            spawnWorker();
        } else if (!supervising_ && threads_ < hardLimit_) {
            supervising_ = true;
            std::thread([this] { supervise(); }).detach();
        }
    }

private:
    static constexpr auto idleLifetime = std::chrono::seconds(2);
    static constexpr auto stallInterval = std::chrono::milliseconds(50);
    static constexpr std::size_t maxStallSpawn = 4;  // workers added per stalled interval

    // Called with `mutex_` held.
    void spawnWorker() {
        ++threads_;
        std::thread([this] { workerLoop(); }).detach();
    }

    void workerLoop() {
        pthread_setname_np(pthread_self(), "tw.dispatch");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (tasks_.empty()) {
                ++idle_;
                const auto deadline = std::chrono::steady_clock::now() + idleLifetime;
                while (tasks_.empty()) {
                    if (wakeup_.wait_until(lock, deadline) == std::cv_status::timeout && tasks_.empty()) {
                        --idle_;
                        --threads_;
                        return;
                    }
                }
                --idle_;
            }
            DispatchWork task = std::move(tasks_.front());
            tasks_.pop_front();
            ++taken_;
            lock.unlock();
            task();
            task = nullptr;  // release captured state outside the lock
            lock.lock();
        }
    }

    void supervise() {
        pthread_setname_np(pthread_self(), "tw.dispatch.sv");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (tasks_.empty()) {
                supervising_ = false;
                return;
            }
            const auto seen = taken_;
            supervisorTick_.wait_for(lock, stallInterval);  // a plain timed pause; nobody notifies it
            ++stallChecks_;
            if (!tasks_.empty() && taken_ == seen && static_cast<std::size_t>(idle_) < tasks_.size()) {
                const auto missing = tasks_.size() - static_cast<std::size_t>(idle_);
                const auto room = static_cast<std::size_t>(std::max(hardLimit_ - threads_, 0));
                for (std::size_t i = 0; i < std::min({missing, maxStallSpawn, room}); ++i) spawnWorker();
            }
        }
    }

public:
    DispatchPoolCounts counts() {
        std::lock_guard lock(mutex_);
        return {threads_, hardLimit_, static_cast<int>(tasks_.size()), stallChecks_};
    }

private:
    const int softLimit_ = std::max(8, 2 * static_cast<int>(std::thread::hardware_concurrency()));
    const int hardLimit_ = std::max(64, 4 * softLimit_);
    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::condition_variable supervisorTick_;
    std::deque<DispatchWork> tasks_;
    int idle_ = 0;
    int threads_ = 0;
    unsigned long long taken_ = 0;
    unsigned long long stallChecks_ = 0;
    bool supervising_ = false;
};

// ---------------------------------------------------------------------------------------------
// A `sync` caller's place in its queue. Guarded by the queue's mutex: `started` turns true when
// the queue lets its block start; `listed` while the caller stands in the queue's list of
// waiters ready to run blocks for it. `wake` is notified for either.

struct SyncTicket {
    bool started = false;
    bool listed = false;
    std::condition_variable wake;
};

// Runs a block of another queue on a thread that waits in `sync`, as a thread of its own would:
// the queues the waiting thread is inside are hidden from the block.
class DetachedQueueScopes {
public:
    DetachedQueueScopes() : saved_(std::exchange(innermostScope, nullptr)) {}
    ~DetachedQueueScopes() { innermostScope = saved_; }
    DetachedQueueScopes(const DetachedQueueScopes&) = delete;
    DetachedQueueScopes& operator=(const DetachedQueueScopes&) = delete;

private:
    const CurrentQueueScope* saved_;
};

// ---------------------------------------------------------------------------------------------
// Serial and concurrent queues share one scheduler: a FIFO of items where a barrier waits for
// everything before it and holds back everything after it. On a serial queue every item is a
// barrier, which is exactly one-at-a-time in submission order.

class WorkQueue final : public DispatchQueue {
public:
    WorkQueue(std::string label, Attributes attributes, QualityOfService qos)
        : label_(std::move(label)), attributes_(attributes), qos_(qos) {}

    const std::string& label() const override { return label_; }
    Attributes attributes() const override { return attributes_; }
    QualityOfService qos() const override { return qos_; }

    void async(DispatchWork work) override { enqueueAsync(std::move(work), false); }
    void asyncBarrier(DispatchWork work) override { enqueueAsync(std::move(work), true); }
    void asyncAfter(DispatchDuration delay, DispatchWork work) override;

    void syncVoid(const DispatchWork& work) override { runSync(work, false); }
    void syncBarrierVoid(const DispatchWork& work) override { runSync(work, true); }

    bool isCurrent() const override { return threadIsInside(this); }

private:
    // At most this many plain blocks of one concurrent queue run at once.
    static constexpr int concurrentWidth = 64;

    struct Item {
        DispatchWork work;   // empty for a sync item: its block runs on the caller's thread
        SyncTicket* ticket;  // the waiting caller's, which outlives the item
        bool barrier = false;
    };

    bool serial() const { return attributes_ == Attributes::serial; }

    void enqueueAsync(DispatchWork work, bool barrier) {
        std::size_t madeReady = 0;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(Item{std::move(work), nullptr, barrier || serial()});
            madeReady = takeStartable();
        }
        announce(madeReady);
    }

    void runSync(const DispatchWork& work, bool barrier) {
        barrier = barrier || serial();
        SyncTicket ticket;
        std::size_t madeReady = 0;
        {
            std::lock_guard lock(mutex_);
            if (isCurrent()) {
                // The calling thread holds a slot of this queue. A barrier needs every slot free,
                // and a plain block queued behind a barrier waits for that barrier, which in turn
                // waits for our slot: either way the wait could never end.
                bool barrierAhead =
                    std::any_of(pending_.begin(), pending_.end(), [](const Item& item) { return item.barrier; });
                if (barrier || barrierAhead) {
                    fatalError("sync onto queue \"" + label_ + "\" from one of its own blocks would deadlock");
                }
            }
            pending_.push_back(Item{nullptr, &ticket, barrier});
            madeReady = takeStartable();
        }
        announce(madeReady);
        waitForStart(ticket, barrier);

        struct Finish {
            WorkQueue* queue;
            bool barrier;
            ~Finish() { queue->finished(barrier, false); }
        } finish{this, barrier};
        CurrentQueueScope scope(this);
        work();
    }

    // Waits until `ticket` may start, running the asynchronous blocks it must wait for anyway
    // instead of waiting for the pool to give them a thread: the pool's threads are bounded, and
    // when every one of them waits in `sync`, nobody else is left to run those blocks. This holds
    // on any thread, the main thread included: a caller never waits for ever on a pool that has
    // no thread to spare. A barrier (every block of a serial queue is one) waits for every block
    // ready before it; so does a plain block of a concurrent queue queued behind a barrier, which
    // waits for that barrier and, through it, for everything before it. Running those blocks here
    // adds nothing to what the caller already waits for. A plain block held back only by the
    // queue's width waits for any one slot, not for a given block: running one of the ready
    // blocks first could make it wait on something it would not otherwise wait for (a queue its
    // own caller holds), so it just waits.
    void waitForStart(SyncTicket& ticket, bool barrier) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (ticket.listed) {
                helpers_.erase(std::find(helpers_.begin(), helpers_.end(), &ticket));
                ticket.listed = false;
            }
            if (ticket.started) {
                // It may have been woken for a ready block it now leaves to another waiter.
                if (!ready_.empty()) wakeHelper();
                return;
            }
            const bool mayRunAhead = barrier || waitsBehindABarrier(ticket);
            if (mayRunAhead && !ready_.empty()) {
                Item item = std::move(ready_.front());
                ready_.pop_front();
                lock.unlock();
                {
                    DetachedQueueScopes detached;
                    runAsyncBlock(this, item.work);
                }
                item.work = nullptr;
                finished(item.barrier, false);
                lock.lock();
                continue;
            }
            if (mayRunAhead) {
                helpers_.push_back(&ticket);
                ticket.listed = true;
            } else if (!ready_.empty()) {
                // Woken as a helper it can no longer be: pass the ready block on.
                wakeHelper();
            }
            ticket.wake.wait(lock);
        }
    }

    // True when a barrier stands between `ticket` (not started yet) and its start: one that holds
    // the queue (running, or ready and waiting for a thread) or one queued ahead of it. Every
    // block in `ready_` then finishes before the ticket may start. Called with `mutex_` held.
    bool waitsBehindABarrier(const SyncTicket& ticket) const {
        if (barrierRunning_) return true;
        for (const Item& item : pending_) {
            if (item.ticket == &ticket) return false;
            if (item.barrier) return true;
        }
        return false;
    }

    // Books slots for the items that may start now: a sync caller's ticket is started, an
    // asynchronous item joins `ready_` to wait for a thread, and a waiting sync caller that may
    // run it is woken. Returns how many joined `ready_`. Called with `mutex_` held.
    std::size_t takeStartable() {
        std::size_t madeReady = 0;
        auto take = [&](Item& item) {
            if (item.ticket) {
                item.ticket->started = true;
                item.ticket->wake.notify_one();  // under the lock: the ticket lives until its caller sees this
            } else {
                ready_.push_back(std::move(item));
                ++madeReady;
                wakeHelper();
            }
            pending_.pop_front();
        };
        while (!pending_.empty() && !barrierRunning_) {
            Item& front = pending_.front();
            if (front.barrier) {
                if (running_ > 0) break;
                barrierRunning_ = true;
                running_ = 1;
                take(front);
                break;
            }
            if (running_ >= concurrentWidth) break;
            ++running_;
            take(front);
        }
        return madeReady;
    }

    // Wakes one thread waiting in `sync` on this queue (a pool worker or any other, the main
    // thread included) to run a ready block. Called with `mutex_` held.
    void wakeHelper() {
        if (helpers_.empty()) return;
        SyncTicket* helper = helpers_.front();
        helpers_.pop_front();
        helper->listed = false;
        helper->wake.notify_one();
    }

    // Asks the pool for one thread per block that joined `ready_`. Whoever comes first runs a
    // ready block (a pool task, a draining worker, a waiting sync caller): a pool task that finds
    // none left has nothing to do.
    void announce(std::size_t madeReady) {
        for (std::size_t i = 0; i < madeReady; ++i) {
            // The task keeps the queue alive: a queue released with work pending still runs it.
            auto self = std::static_pointer_cast<WorkQueue>(shared_from_this());
            WorkerPool::shared().submit([self = std::move(self)] { self->drainReady(); });
        }
    }

    // Gives a slot back; returns the asynchronous item this thread should run next, if it may
    // keep going (a thread draining the queue for the pool goes on without a hand-off; a thread
    // that ran a block while waiting in `sync` must return to its own wait).
    std::optional<Item> finished(bool barrier, bool mayContinue) {
        std::optional<Item> next;
        std::size_t madeReady = 0;
        {
            std::lock_guard lock(mutex_);
            --running_;
            if (barrier) barrierRunning_ = false;
            madeReady = takeStartable();
            if (mayContinue && !ready_.empty()) {
                next.emplace(std::move(ready_.front()));
                ready_.pop_front();
                if (madeReady > 0) --madeReady;  // this thread is the one that block asked for
            }
        }
        announce(madeReady);
        return next;
    }

    void drainReady() {
        std::optional<Item> item;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return;  // a sync caller or a draining worker ran it already
            item.emplace(std::move(ready_.front()));
            ready_.pop_front();
        }
        for (;;) {
            runAsyncBlock(this, item->work);
            item->work = nullptr;
            std::optional<Item> next = finished(item->barrier, true);
            if (!next) return;
            item = std::move(next);
        }
    }

    const std::string label_;
    const Attributes attributes_;
    const QualityOfService qos_;

    std::mutex mutex_;
    std::deque<Item> pending_;
    // Asynchronous items that hold their slot and wait for a thread to run them.
    std::deque<Item> ready_;
    // Threads waiting in `sync` on this queue (pool workers or not), ready to run the blocks of
    // `ready_` that they would wait for anyway.
    std::deque<SyncTicket*> helpers_;
    int running_ = 0;
    bool barrierRunning_ = false;
};

// ---------------------------------------------------------------------------------------------
// Delayed blocks: one timer thread, started when a block is scheduled and ended when none is left.

class TimerThread {
public:
    static TimerThread& shared() {
        static NeverDestroyed<TimerThread> timer;  // see WorkerPool
        return *timer;
    }

    void schedule(std::chrono::steady_clock::time_point deadline, std::shared_ptr<DispatchQueue> queue,
                  DispatchWork work) {
        bool spawn = false;
        {
            std::lock_guard lock(mutex_);
            entries_.push(Entry{deadline, nextSequence_++, std::move(queue), std::move(work)});
            if (!running_) {
                running_ = true;
                spawn = true;
            }
        }
        if (spawn) {
            std::thread([this] { loop(); }).detach();
        } else {
            changed_.notify_one();
        }
    }

private:
    struct Entry {
        std::chrono::steady_clock::time_point deadline;
        unsigned long long sequence;  // equal deadlines fire in scheduling order
        std::shared_ptr<DispatchQueue> queue;
        DispatchWork work;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };

    void loop() {
        pthread_setname_np(pthread_self(), "tw.dispatch.timer");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                running_ = false;
                return;
            }
            auto deadline = entries_.top().deadline;
            if (std::chrono::steady_clock::now() < deadline) {
                changed_.wait_until(lock, deadline);
                continue;
            }
            // priority_queue::top is const; the entry is popped right after, so moving is safe.
            Entry entry = std::move(const_cast<Entry&>(entries_.top()));
            entries_.pop();
            lock.unlock();
            entry.queue->async(std::move(entry.work));
            entry = Entry{};
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::priority_queue<Entry, std::vector<Entry>, Later> entries_;
    unsigned long long nextSequence_ = 0;
    bool running_ = false;
};

void scheduleAfter(DispatchDuration delay, std::shared_ptr<DispatchQueue> queue, DispatchWork work) {
    if (delay <= DispatchDuration::zero()) {
        queue->async(std::move(work));
        return;
    }
    TimerThread::shared().schedule(std::chrono::steady_clock::now() + delay, std::move(queue), std::move(work));
}

void WorkQueue::asyncAfter(DispatchDuration delay, DispatchWork work) {
    scheduleAfter(delay, shared_from_this(), std::move(work));
}

// ---------------------------------------------------------------------------------------------
// The main queue: blocks go to the installed executor. Blocks posted while no executor is
// installed wait and go to the first one installed.

struct MainExecutorSlot {
    std::mutex mutex;
    std::shared_ptr<MainExecutor> executor;
    std::vector<DispatchWork> heldBack;
};

MainExecutorSlot& mainSlot() {
    static NeverDestroyed<MainExecutorSlot> slot;  // see WorkerPool
    return *slot;
}

std::shared_ptr<MainExecutor> currentMainExecutor() {
    auto& slot = mainSlot();
    std::lock_guard lock(slot.mutex);
    return slot.executor;
}

bool onProcessMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

class MainQueue final : public DispatchQueue {
public:
    const std::string& label() const override { return label_; }
    Attributes attributes() const override { return Attributes::serial; }
    QualityOfService qos() const override { return QualityOfService::userInteractive; }

    void async(DispatchWork work) override {
        DispatchWork block = [this, work = std::move(work)] { runAsyncBlock(this, work); };
        auto& slot = mainSlot();
        std::shared_ptr<MainExecutor> executor;
        {
            std::lock_guard lock(slot.mutex);
            if (!slot.executor) {
                slot.heldBack.push_back(std::move(block));
                return;
            }
            executor = slot.executor;
        }
        executor->post(std::move(block));
    }
    void asyncBarrier(DispatchWork work) override { async(std::move(work)); }
    void asyncAfter(DispatchDuration delay, DispatchWork work) override {
        scheduleAfter(delay, shared_from_this(), std::move(work));
    }

    void syncVoid(const DispatchWork& work) override {
        if (isCurrent()) {
            fatalError("sync onto the main queue from the main queue would deadlock");
        }
        auto done = std::make_shared<DispatchSemaphore>(0);
        std::exception_ptr failure;
        // The caller waits below, so the block may refer to the caller's stack.
        DispatchWork block = [&work, &failure, done] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            done->signal();
        };
        async(std::move(block));
        done->wait();
        if (failure) std::rethrow_exception(failure);
    }
    void syncBarrierVoid(const DispatchWork& work) override { syncVoid(work); }

    bool isCurrent() const override {
        if (threadIsInside(this)) return true;
        auto executor = currentMainExecutor();
        return executor ? executor->isMainThread() : onProcessMainThread();
    }

private:
    const std::string label_ = "com.tarnwick.main-thread";
};

std::string globalLabel(QualityOfService qos) {
    switch (qos) {
    case QualityOfService::background: return "com.tarnwick.global.background";
    case QualityOfService::utility: return "com.tarnwick.global.utility";
    case QualityOfService::defaultQos: return "com.tarnwick.global.default";
    case QualityOfService::userInitiated: return "com.tarnwick.global.userInitiated";
    case QualityOfService::userInteractive: return "com.tarnwick.global.userInteractive";
    }
    return "com.tarnwick.global";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Attributes attributes, QualityOfService qos) {
    return std::make_shared<WorkQueue>(std::move(label), attributes, qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QualityOfService qos) {
    static NeverDestroyed<std::vector<std::shared_ptr<DispatchQueue>>> queues([] {
        std::vector<std::shared_ptr<DispatchQueue>> made;
        for (auto q : {QualityOfService::background, QualityOfService::utility, QualityOfService::defaultQos,
                       QualityOfService::userInitiated, QualityOfService::userInteractive}) {
            made.push_back(create(globalLabel(q), Attributes::concurrent, q));
        }
        return made;
    }());
    return (*queues)[static_cast<std::size_t>(qos)];
}

std::shared_ptr<MainExecutor> DispatchQueue::setMainExecutor(std::shared_ptr<MainExecutor> executor) {
    auto& slot = mainSlot();
    std::shared_ptr<MainExecutor> previous;
    std::vector<DispatchWork> heldBack;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.executor, executor);
        if (executor) heldBack.swap(slot.heldBack);
    }
    for (auto& block : heldBack) executor->post(std::move(block));
    return previous;
}

bool isMainThread() {
    auto executor = currentMainExecutor();
    return executor ? executor->isMainThread() : onProcessMainThread();
}

void dispatchPreconditionOnMain(const char* file, int line) {
    if (!DispatchQueue::main()->isCurrent()) {
        fatalError("dispatchPrecondition failed: not on the main queue", file, line);
    }
}

void dispatchPreconditionOnQueue(const DispatchQueue& queue, const char* file, int line) {
    if (!queue.isCurrent()) {
        fatalError("dispatchPrecondition failed: not on queue \"" + queue.label() + "\"", file, line);
    }
}

// ---------------------------------------------------------------------------------------------

struct DispatchSemaphore::State {
    std::mutex mutex;
    std::condition_variable condition;
    long value;
};

DispatchSemaphore::DispatchSemaphore(long value) : state_(std::make_unique<State>()) {
    if (value < 0) fatalError("DispatchSemaphore created with a negative value");
    state_->value = value;
}

DispatchSemaphore::~DispatchSemaphore() = default;

void DispatchSemaphore::signal() {
    // Notified under the lock: the woken waiter may destroy the semaphore as soon as it returns.
    std::lock_guard lock(state_->mutex);
    ++state_->value;
    state_->condition.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(state_->mutex);
    state_->condition.wait(lock, [this] { return state_->value > 0; });
    --state_->value;
}

bool DispatchSemaphore::waitFor(DispatchDuration timeout) {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
}

bool DispatchSemaphore::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->condition.wait_until(lock, deadline, [this] { return state_->value > 0; })) return false;
    --state_->value;
    return true;
}

// ---------------------------------------------------------------------------------------------

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable condition;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchWork>> notifications;

    void leave() {
        std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchWork>> due;
        {
            std::lock_guard lock(mutex);
            if (count == 0) fatalError("DispatchGroup left more often than entered");
            if (--count > 0) return;
            due.swap(notifications);
            condition.notify_all();  // under the lock: a woken waiter may destroy the group
        }
        for (auto& [queue, work] : due) queue->async(std::move(work));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}
DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    auto state = state_;  // a waiter released by this leave may destroy the group meanwhile
    state->leave();
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work) {
    enter();
    // The block holds the group's state, so the group object may go away before it runs.
    queue->async([state = state_, work = std::move(work)] {
        struct Leave {
            State* state;
            ~Leave() { state->leave(); }
        } leave{state.get()};
        work();
    });
}

void DispatchGroup::wait() {
    std::unique_lock lock(state_->mutex);
    state_->condition.wait(lock, [this] { return state_->count == 0; });
}

bool DispatchGroup::waitFor(DispatchDuration timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->condition.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(work));
            return;
        }
    }
    queue->async(std::move(work));
}

// ---------------------------------------------------------------------------------------------

struct ManualRunLoop::State {
    std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<DispatchWork> blocks;

    std::optional<DispatchWork> pop() {
        std::lock_guard lock(mutex);
        if (blocks.empty()) return std::nullopt;
        DispatchWork work = std::move(blocks.front());
        blocks.pop_front();
        return work;
    }
};

ManualRunLoop::ManualRunLoop() : state_(std::make_unique<State>()) {}
ManualRunLoop::~ManualRunLoop() = default;

void ManualRunLoop::post(DispatchWork work) {
    // Notified under the lock: once the block is visible the loop's owner may run it and
    // destroy the loop.
    std::lock_guard lock(state_->mutex);
    state_->blocks.push_back(std::move(work));
    state_->posted.notify_all();
}

bool ManualRunLoop::isMainThread() const { return std::this_thread::get_id() == state_->owner; }

bool ManualRunLoop::runUntil(const std::function<bool()>& predicate, DispatchDuration timeout) {
    // The predicate may be made true by other threads without posting anything, so waits are
    // short slices that re-check it.
    constexpr auto slice = std::chrono::milliseconds(2);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate()) return true;
        auto now = std::chrono::steady_clock::now();
        // Checked between blocks too: blocks that keep posting more (a loop that is never idle)
        // must not hold the caller past its time.
        if (now >= deadline) return predicate();
        if (auto work = state_->pop()) {
            (*work)();
            continue;
        }
        std::unique_lock lock(state_->mutex);
        state_->posted.wait_until(lock, std::min(deadline, now + slice), [this] { return !state_->blocks.empty(); });
    }
}

void ManualRunLoop::runPending() {
    while (auto work = state_->pop()) (*work)();
}

struct RunLoopThread::State {
    std::thread::id threadId;  // set before the thread may run anything, constant afterwards
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<DispatchWork> blocks;
    bool stopping = false;
    std::thread thread;

    void loop() {
        pthread_setname_np(pthread_self(), "tw.main");
        std::unique_lock lock(mutex);  // waits until the constructor has recorded the thread's id
        for (;;) {
            posted.wait(lock, [this] { return stopping || !blocks.empty(); });
            if (blocks.empty()) return;  // stopping, and everything posted has run
            DispatchWork work = std::move(blocks.front());
            blocks.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
    }
};

RunLoopThread::RunLoopThread() : state_(std::make_unique<State>()) {
    std::lock_guard lock(state_->mutex);
    state_->thread = std::thread([state = state_.get()] { state->loop(); });
    state_->threadId = state_->thread.get_id();
}

RunLoopThread::~RunLoopThread() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->posted.notify_all();
    if (state_->threadId == std::this_thread::get_id()) {
        // Destroyed from one of its own blocks: the thread cannot join itself.
        state_->thread.detach();
        fatalError("RunLoopThread destroyed from its own thread");
    }
    state_->thread.join();
}

void RunLoopThread::post(DispatchWork work) {
    std::lock_guard lock(state_->mutex);  // see ManualRunLoop::post
    state_->blocks.push_back(std::move(work));
    state_->posted.notify_one();
}

bool RunLoopThread::isMainThread() const { return std::this_thread::get_id() == state_->threadId; }

ScopedManualMainLoop::ScopedManualMainLoop()
    : loop_(std::make_shared<ManualRunLoop>()), previous_(DispatchQueue::setMainExecutor(loop_)) {}

ScopedManualMainLoop::~ScopedManualMainLoop() { DispatchQueue::setMainExecutor(previous_); }

DispatchPoolCounts dispatchPoolCounts() { return WorkerPool::shared().counts(); }
