// Parses arbitrary bytes as a macro file, compiles it for both engines and runs the setup
// statements and a triggered macro under a short time slice. Macro files come from players and downloads:
// any text must parse to a file (with errors) without crashing, hanging or exhausting the stack,
// and no error message may quote more than an excerpt of the source or of a value, however long.

#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Every include names the input itself, so include chains are cut only by the nesting cap.
class SelfIncludes : public MacroImportHandler {
public:
    explicit SelfIncludes(std::string text) : text_(std::move(text)) {}
    std::string contents(const std::string&) override {
        if (++count_ > 4) throw std::runtime_error("read before");
        return text_;
    }

private:
    std::string text_;
    int count_ = 0;
};

// A message quotes a few excerpts (escaped, at most twice their bytes) in a sentence of its own.
constexpr std::size_t kMaximumMessageBytes = 8 * maximumQuotedSourceBytes + 200;

void checkMessage(const std::string& message) {
    if (message.size() > kMaximumMessageBytes) std::abort();
}

void checkEffects(const std::vector<MacroEffect>& effects) {
    for (const auto& effect : effects) {
        if (const auto* error = std::get_if<MacroEffect::sidebarError>(&effect.value)) {
            if (const auto* syntax = std::get_if<TWMError::syntaxError>(&error->error.value)) checkMessage(syntax->message);
        } else if (const auto* report = std::get_if<MacroEffect::reportParsingProblems>(&effect.value)) {
            for (const auto& problem : report->errors) checkMessage(problem.message);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SelfIncludes includes(text);
    TWMFile file = TWMTokenStream("Fuzz", text).parse(&includes);
    for (const auto& problem : file.parseErrors) checkMessage(problem.message);
    MacroEngineOptions options;
    options.executionTimeout = 0.005;
    options.random = std::make_shared<MacroRandomSource>(1);
    const auto exercise = [&](auto engine) {
        MacroContext<decltype(engine)> context(std::move(engine), file);
        checkEffects(context.tick(MacroTickData{}).effects);
        checkEffects(context.invokeTriggeredMacro({"go", ""}).results.effects);
        checkEffects(context.tick(MacroTickData{}).effects);
    };
    exercise(OriginalEngine(options));
    exercise(ByteCodeEngine(options));
    return 0;
}
