// Parses arbitrary bytes as a macro file, compiles it for both engines and runs the setup
// statements and a triggered macro under a short time slice. Macro files come from players and downloads:
// any text must parse to a file (with errors) without crashing, hanging or exhausting the stack.

#include "MacroLib/ByteCodeEngine.h"
#include "MacroLib/MacroContext.h"
#include "MacroLib/OriginalEngine.h"
#include "MacroLib/TWMTokenStream.h"

#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SelfIncludes includes(text);
    TWMFile file = TWMTokenStream("Fuzz", text).parse(&includes);
    MacroEngineOptions options;
    options.executionTimeout = 0.005;
    options.random = std::make_shared<MacroRandomSource>(1);
    const auto exercise = [&](auto engine) {
        MacroContext<decltype(engine)> context(std::move(engine), file);
        context.tick(MacroTickData{});
        context.invokeTriggeredMacro({"go", ""});
        context.tick(MacroTickData{});
    };
    exercise(OriginalEngine(options));
    exercise(ByteCodeEngine(options));
    return 0;
}
