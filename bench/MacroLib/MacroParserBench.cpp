// Lines of macro source parsed per second for a large macro file, beside the cost of just
// reading the same bytes once (counting their line breaks), the floor any parser sits on. Also
// the load of a file whose macro is one long else-if chain (parsed, then compiled for each
// engine): its time grows with the number of branches, not with its square. And a file with one
// line of millions of letters: its time grows with the line's length, not with its square.

#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"
#include "tests/support/MacroFixtures/MacroScriptCorpus.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

// A large file of typical macros: triggered and keystroke macros, ifs, loops, sets and lines.
std::string largeMacroFile(int macros) {
    std::string text = "// generated\nset greeting \"hello there\"\n";
    for (int i = 0; i < macros; ++i) {
        const std::string n = std::to_string(i);
        text += "\"cmd" + n +
                "\" {\n"
                "  $ignore_case\n"
                "  set count 0\n"
                "  label again" +
                n +
                "\n"
                "  set count + 1\n"
                "  if count < 3\n"
                "    \"/action waves \" @text \" \" count \\r\n"
                "    goto again" +
                n +
                "\n"
                "  else if @my.name == \"Bob\"\n"
                "    message \"done\" @my.name\n"
                "  else\n"
                "    move walk north\n"
                "  end if\n"
                "  random\n    one \\r\n  or\n    two \\r\n  end random\n"
                "}\n"
                "control-f" +
                n + " /* a key */ \"/yell hi\" \\r // comment\n";
    }
    return text;
}

const std::string& sample() {
    static const std::string text = largeMacroFile(2000);
    return text;
}

std::int64_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; }

void BM_ParseMacroFile(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) {
        TWMFile file = TWMTokenStream("Bench", text).parse(nullptr);
        benchmark::DoNotOptimize(file);
    }
    state.SetItemsProcessed(state.iterations() * lineCount(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel("items = lines");
}
BENCHMARK(BM_ParseMacroFile)->Unit(benchmark::kMillisecond);

// The physical floor: one pass over the same bytes.
void BM_ReadMacroBytes(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) {
        std::int64_t lines = lineCount(text);
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * lineCount(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel("items = lines");
}
BENCHMARK(BM_ReadMacroBytes)->Unit(benchmark::kMillisecond);

// Parsing, compiling and freeing a file of one macro that is an else-if chain of `range(0)`
// branches; items are branches, so an even rate across the sizes is a linear load.
template <class Engine> void BM_LoadLongElseIfChain(benchmark::State& state) {
    const int branches = static_cast<int>(state.range(0));
    const std::string text = "\"go\" {\n" + longElseIfChain(branches) + "}\n";
    for (auto _ : state) {
        const TWMFile file = TWMTokenStream("Bench", text).parse(nullptr);
        MacroContext<Engine> context(Engine{}, file);
        benchmark::DoNotOptimize(context.scripts());
    }
    state.SetItemsProcessed(state.iterations() * branches);
    state.SetLabel("items = branches");
}
BENCHMARK_TEMPLATE(BM_LoadLongElseIfChain, OriginalEngine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoadLongElseIfChain, ByteCodeEngine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Parsing, compiling and freeing a small macro followed by one line of `range(0)` letters without
// a space (a careless or hostile file); items are bytes, so an even rate across the sizes is a
// load linear in the line's length.
template <class Engine> void BM_LoadGiantLine(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string text = "\"aa\" \"/action \" @text \"\\r\"\n" + std::string(length, 'x') + "\n";
    for (auto _ : state) {
        const TWMFile file = TWMTokenStream("Bench", text).parse(nullptr);
        MacroContext<Engine> context(Engine{}, file);
        benchmark::DoNotOptimize(context.scripts());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel("items = bytes");
}
BENCHMARK_TEMPLATE(BM_LoadGiantLine, OriginalEngine)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoadGiantLine, ByteCodeEngine)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
