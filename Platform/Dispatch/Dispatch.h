#pragma once
// Serial and concurrent work queues, the main queue, semaphores and groups: the small
// dispatch layer every subsystem builds its threading on.
//
// Semantics follow the familiar queue model:
// - A serial queue runs one block at a time, in submission order, on a worker thread of its own
//   (or borrowed from a pool); `sync` runs the block on the caller's thread once everything
//   submitted before it has finished.
// - A concurrent queue runs plain blocks side by side; a barrier block waits for every block
//   submitted before it, runs alone, and holds back every block submitted after it. Barriers and
//   plain blocks keep their submission (FIFO) order relative to each other.
// - The main queue is a serial queue whose blocks run on whatever executor the program installs:
//   Qt's event loop in the application, a run-loop thread in the helper programs, a manual run
//   loop in tests.
// - While a block runs (asynchronously or through `sync`), `isCurrent()` of its queue is true on
//   that thread, so preconditions hold inside nested `sync` calls too.
//
// The pool and waiting:
// - Every queue but the main one runs its asynchronous blocks on one shared pool of worker
//   threads. The pool is bounded: a flood of blocks waits for a free worker instead of making a
//   thread each (see Dispatch.cpp).
// - A thread waiting in `syncBarrier`, in `sync` onto a serial queue, or in `sync` onto a
//   concurrent queue behind a barrier (a worker, the main thread or any other) never waits for
//   the pool to find a thread for the blocks it must wait for anyway: it runs those asynchronous
//   blocks itself, then its own. So such a wait ends even when every worker of the pool is
//   blocked.
// - A plain `sync` onto a concurrent queue that is full (as many blocks started as the queue's
//   width allows) waits for any one of them to end, not for a given block, and runs none of them
//   itself: running one could make it wait for a queue its own caller holds. Those of them still
//   waiting for a thread need the pool to give them one, so this wait does depend on the pool.
// - Nothing else waits that way. Code must not wait by other means (a semaphore, a group's
//   `wait`, a `sync` onto the main queue from a worker) for a block queued on the pool: when
//   every worker is busy waiting, nobody is left to run that block and the wait never ends. Wait
//   with `sync` instead, or with a timeout whose expiry the caller handles; better still, let the
//   block report back asynchronously.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <optional>

enum class QualityOfService { background, utility, defaultQos, userInitiated, userInteractive };

using DispatchWork = std::function<void()>;
using DispatchDuration = std::chrono::steady_clock::duration;

// The shared worker pool as it stands: its threads and the most it ever has (see Dispatch.cpp),
// the blocks waiting for a worker, and how often the pool has looked for blocked workers so far.
struct DispatchPoolCounts {
    int workers = 0;
    int workerLimit = 0;
    int waiting = 0;
    unsigned long long stallChecks = 0;
};
DispatchPoolCounts dispatchPoolCounts();

// Where the main queue's blocks run. Exactly one executor is installed at a time.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Runs `work` later, in posting order, on the main thread.
    virtual void post(DispatchWork work) = 0;
    // True on the thread that runs the posted work.
    virtual bool isMainThread() const = 0;
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Attributes { serial, concurrent };

    virtual ~DispatchQueue() = default;

    static std::shared_ptr<DispatchQueue> create(std::string label, Attributes attributes = Attributes::serial,
                                                 QualityOfService qos = QualityOfService::defaultQos);
    // The process's main queue (see MainExecutor).
    static std::shared_ptr<DispatchQueue> main();
    // Shared concurrent queues, one per quality of service.
    static std::shared_ptr<DispatchQueue> global(QualityOfService qos = QualityOfService::defaultQos);

    // Installs the executor that runs the main queue's blocks; returns the previous one.
    static std::shared_ptr<MainExecutor> setMainExecutor(std::shared_ptr<MainExecutor> executor);

    virtual const std::string& label() const = 0;
    virtual Attributes attributes() const = 0;
    virtual QualityOfService qos() const = 0;

    virtual void async(DispatchWork work) = 0;
    // On a serial queue a barrier is an ordinary block.
    virtual void asyncBarrier(DispatchWork work) = 0;
    virtual void asyncAfter(DispatchDuration delay, DispatchWork work) = 0;

    // Runs `work` on the calling thread as a block of this queue and returns once it finished.
    // Calling `sync` on a serial queue from a block of that same queue is a programming error
    // (it would deadlock) and is fatal.
    virtual void syncVoid(const DispatchWork& work) = 0;
    virtual void syncBarrierVoid(const DispatchWork& work) = 0;

    template <class F> auto sync(F&& f) -> std::invoke_result_t<F&> { return runReturning(std::forward<F>(f), false); }
    template <class F> auto syncBarrier(F&& f) -> std::invoke_result_t<F&> {
        return runReturning(std::forward<F>(f), true);
    }

    // True while the calling thread runs a block of this queue.
    virtual bool isCurrent() const = 0;

private:
    template <class F> auto runReturning(F&& f, bool barrier) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            DispatchWork w = [&] { f(); };
            barrier ? syncBarrierVoid(w) : syncVoid(w);
        } else {
            std::optional<R> result;
            DispatchWork w = [&] { result.emplace(f()); };
            barrier ? syncBarrierVoid(w) : syncVoid(w);
            return std::move(*result);
        }
    }
};

// Fatal unless the calling thread runs a block of the main queue (or is the main executor's thread).
void dispatchPreconditionOnMain(const char* file = __builtin_FILE(), int line = __builtin_LINE());
// Fatal unless the calling thread runs a block of `queue`.
void dispatchPreconditionOnQueue(const DispatchQueue& queue, const char* file = __builtin_FILE(),
                                 int line = __builtin_LINE());
bool isMainThread();

// A counting semaphore for waits released by another thread.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    ~DispatchSemaphore();
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;
    void signal();
    void wait();
    // True when the semaphore was taken, false when the time ran out.
    bool waitFor(DispatchDuration timeout);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Tracks a set of blocks; `notify` runs when all have left.
class DispatchGroup {
public:
    DispatchGroup();
    ~DispatchGroup();
    void enter();
    void leave();
    void async(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work);
    void wait();
    bool waitFor(DispatchDuration timeout);
    void notify(const std::shared_ptr<DispatchQueue>& queue, DispatchWork work);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A main executor for tests and simple programs: blocks run when the owning thread pumps it.
// The thread that constructs it is the main thread.
class ManualRunLoop : public MainExecutor {
public:
    ManualRunLoop();
    ~ManualRunLoop() override;
    void post(DispatchWork work) override;
    bool isMainThread() const override;
    // Runs posted blocks (waiting for new ones) until `predicate` holds; false on timeout.
    bool runUntil(const std::function<bool()>& predicate, DispatchDuration timeout);
    // Runs every block posted so far (and those they post) until the queue is empty.
    void runPending();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A main executor that owns a thread of its own, for the helper programs.
class RunLoopThread : public MainExecutor {
public:
    RunLoopThread();
    ~RunLoopThread() override;  // finishes the posted blocks, then joins
    void post(DispatchWork work) override;
    bool isMainThread() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Installs a ManualRunLoop as the main executor for the life of a test and restores the old one.
class ScopedManualMainLoop {
public:
    ScopedManualMainLoop();
    ~ScopedManualMainLoop();
    ManualRunLoop& loop() { return *loop_; }
    bool runUntil(const std::function<bool()>& predicate, DispatchDuration timeout = std::chrono::seconds(10)) {
        return loop_->runUntil(predicate, timeout);
    }

private:
    std::shared_ptr<ManualRunLoop> loop_;
    std::shared_ptr<MainExecutor> previous_;
};
