#pragma once
// SubscribableState<State, Value>: a state value behind its own concurrent queue, changed only by
// transformations that run as barriers, and published to listeners through `map`, which decides
// what (if anything) a state tells the outside. Once `terminal(state)` holds, nobody is listening
// any more: the listeners are dropped, and later subscribers hear the final value once.
//
// Listeners are called either on the subscriber's own thread (the first half of `subscribe`) or
// inside a barrier on the state's queue; listeners that touch the user interface hop to the main
// queue themselves. A listener or transformation must not subscribe to the same state (that would
// wait for the barrier that runs it); asking for a mutation from a listener is fine.

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"

namespace subscribable_state_detail {

// The type's own name without namespaces or enclosing types ("Outer::State" gives "State").
inline std::string bareTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    // Cut at the last "::" outside template arguments and parentheses.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return name.substr(start);
}

}  // namespace subscribable_state_detail

template <class State, class Value> class SubscribableState {
public:
    using Listener = std::function<void(const Value&)>;
    using Map = std::function<std::optional<Value>(const State&)>;
    using Terminal = std::function<bool(const State&)>;
    using Transformation = std::function<State(State)>;

    SubscribableState(State initial, Terminal terminal, Map map)
        : fields_(std::make_shared<Fields>(Fields{
              {},
              DispatchQueue::create("SubscribableState." + subscribable_state_detail::bareTypeName(typeid(State)),
                                    DispatchQueue::Attributes::concurrent),
              std::move(map),
              std::move(terminal),
              std::move(initial)})) {}

    SubscribableState(const SubscribableState&) = delete;
    SubscribableState& operator=(const SubscribableState&) = delete;

    // Tells `listener` the current value at once (when the state maps to one), then registers it
    // unless the state is terminal. A change that lands between the two steps is told too, so
    // the listener never misses one; the subscription itself never repeats a value.
    void subscribe(Listener listener) {
        DispatchQueue& queue = *fields_->queue;
        if (queue.isCurrent())
            fatalError("SubscribableState.subscribe called from a listener or transformation of the same state");
        std::optional<Value> first = queue.sync([&] {
            std::optional<Value> value = fields_->map(fields_->state);
            if (value) listener(*value);
            return value;
        });
        queue.asyncBarrier([fields = fields_, first = std::move(first), listener = std::move(listener)]() mutable {
            std::optional<Value> current = fields->map(fields->state);
            if (current && (!first || !(*current == *first))) listener(*current);
            if (!fields->terminal(fields->state)) fields->listeners.push_back(std::move(listener));
        });
    }

    // Replaces the state with `transform(state)` later, alone on the queue, then tells every
    // listener the new value in registration order. Mutations apply in the order asked for.
    void mutate(Transformation transform) {
        fields_->queue->asyncBarrier([fields = fields_, transform = std::move(transform)] {
            fields->state = transform(std::move(fields->state));
            if (std::optional<Value> value = fields->map(fields->state)) {
                for (const auto& listener : fields->listeners) listener(*value);
            }
            if (fields->terminal(fields->state)) fields->listeners.clear();
        });
    }

    // Returns once every mutation and subscription queued before the call has finished.
    void barrier() {
        fields_->queue->syncBarrierVoid([] {});
    }

    const std::string& queueLabel() const { return fields_->queue->label(); }

    // The state as those who follow it see it: they subscribe and wait for what was asked before,
    // but cannot change it. An owner that must see every change (to let go of what the old state
    // held) keeps `mutate` to itself and hands out this view.
    class View {
    public:
        void subscribe(Listener listener) { state_.subscribe(std::move(listener)); }
        void barrier() { state_.barrier(); }
        const std::string& queueLabel() const { return state_.queueLabel(); }

    private:
        friend SubscribableState;
        explicit View(SubscribableState& state) : state_(state) {}
        SubscribableState& state_;
    };
    View view() { return View(*this); }

private:
    // Held by the queued blocks as well, so that releasing the state never waits for them.
    struct Fields {
        std::vector<Listener> listeners;  // registration order
        std::shared_ptr<DispatchQueue> queue;
        Map map;
        Terminal terminal;
        State state;
    };
    std::shared_ptr<Fields> fields_;
};
