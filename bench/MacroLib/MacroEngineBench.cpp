// The same loop-heavy macro (arithmetic and string building, about 405,000 statements) on the
// interpreting engine and the byte-code engine, and the same work in Lua 5.4, the yardstick of
// a small scripting VM (its globals, like macro variables, are found by name), also measured
// beside the byte-code engine in its own run. Items are macro statements (Lua runs the same
// steps). Also: one frame's tick for a character with 50 running macros.

#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "bench/support/BenchLimit.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

constexpr int kIterations = 50000;
// Per iteration: seven statements and the goto, plus two every twentieth; then the last line.
constexpr std::int64_t kStatements = kIterations * 8 + kIterations / 20 * 2;

const char* const kMacro = R"("go" {
  set i 0
  set total 0
  set word ""
  set n 0
  label top
  set i + 1
  set total + i
  set total % 9973
  set word + "ab"
  set n + 1
  if n == 20
    set word ""
    set n 0
  end if
  if i < 50000
    goto top
  end if
  total word \r
}
)";

const char* const kLua = R"(
i = 0; total = 0; word = ""; n = 0
while true do
  i = i + 1
  total = total + i
  total = total % 9973
  word = word .. "ab"
  n = n + 1
  if n == 20 then
    word = ""
    n = 0
  end
  if not (i < 50000) then break end
end
return total
)";

// The Lua yardstick: the chunk loaded once, run as often as asked.
class LuaLoop {
public:
    LuaLoop() : lua_(luaL_newstate()) {
        luaL_openlibs(lua_);
        if (luaL_loadstring(lua_, kLua) != LUA_OK) throw std::runtime_error("lua: " + std::string(lua_tostring(lua_, -1)));
        chunk_ = luaL_ref(lua_, LUA_REGISTRYINDEX);
    }
    ~LuaLoop() { lua_close(lua_); }
    LuaLoop(const LuaLoop&) = delete;
    LuaLoop& operator=(const LuaLoop&) = delete;

    // The loop's total.
    std::int64_t run() {
        lua_rawgeti(lua_, LUA_REGISTRYINDEX, chunk_);
        if (lua_pcall(lua_, 0, 1, 0) != LUA_OK) throw std::runtime_error("lua: " + std::string(lua_tostring(lua_, -1)));
        const std::int64_t total = lua_tointeger(lua_, -1);
        lua_pop(lua_, 1);
        return total;
    }

private:
    lua_State* lua_;
    int chunk_ = 0;
};

// The byte-code engine also reports Lua's rate measured beside it in the same run, with the goal
// that it stays within twice Lua's time.
template <class Engine> void BM_MacroLoop(benchmark::State& state) {
    MacroContext<Engine> context(Engine{}, TWMTokenStream("Bench", kMacro).parse(nullptr));
    context.tick({});
    LuaLoop lua;
    const std::string total = std::to_string(lua.run());
    const auto runMacro = [&] {
        const auto result = context.invokeTriggeredMacro({"go", ""});
        const auto* line = result.results.effects.size() == 1
                               ? std::get_if<MacroEffect::sendMessage>(&result.results.effects.front().value)
                               : nullptr;
        if (!line) throw std::runtime_error("the loop did not finish in one run");
        // The same work as Lua's: the same total.
        if (!line->message.starts_with(total)) throw std::runtime_error("the macro's total is not Lua's");
        benchmark::DoNotOptimize(result);
    };
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) runMacro();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations() * kStatements);
    if constexpr (std::is_same_v<Engine, ByteCodeEngine>) {
        const double limit = benchlimit::itemsPerSecond([&] { benchmark::DoNotOptimize(lua.run()); },
                                                        static_cast<double>(kStatements));
        benchlimit::report(state, static_cast<double>(state.iterations() * kStatements) / seconds, limit,
                           "at least half Lua's rate (within 2x its time)", "Lua 5.4 on the same loop");
    } else {
        state.SetLabel("items = statements");
    }
}
BENCHMARK_TEMPLATE(BM_MacroLoop, OriginalEngine)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MacroLoop, ByteCodeEngine)->Unit(benchmark::kMillisecond);

void BM_LuaLoop(benchmark::State& state) {
    LuaLoop lua;
    for (auto _ : state) benchmark::DoNotOptimize(lua.run());
    state.SetItemsProcessed(state.iterations() * kStatements);
    state.SetLabel("items = the macro's statements");
}
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);

// A frame's tick with 50 macros running: each counts, checks and waits a frame.
template <class Engine> void BM_TickWithFiftyMacros(benchmark::State& state) {
    std::string text;
    for (int m = 0; m < 50; ++m) {
        text += "\"m" + std::to_string(m) +
                "\" {\n  set n 0\n  label again\n  set n + 1\n  if n > 1000000\n    set n 0\n"
                "  end if\n  pause 1\n  goto again\n}\n";
    }
    MacroContext<Engine> context(Engine{}, TWMTokenStream("Bench", text).parse(nullptr));
    context.tick({});
    for (int m = 0; m < 50; ++m) context.invokeTriggeredMacro({"m" + std::to_string(m), ""});
    if (context.activeExecutionCount() != 50) throw std::runtime_error("the macros did not start");
    MacroTickData tick;
    tick.playerMobileName = "Bench";
    tick.onlineList = std::set<std::string>{"Bench", "Other"};
    for (auto _ : state) benchmark::DoNotOptimize(context.tick(tick));
    state.SetLabel("one tick, 50 running macros");
}
BENCHMARK_TEMPLATE(BM_TickWithFiftyMacros, OriginalEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TickWithFiftyMacros, ByteCodeEngine)->Unit(benchmark::kMicrosecond);

}  // namespace
