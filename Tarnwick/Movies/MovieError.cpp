/*
 * Builds the one-line text of a MovieError when it is constructed, so what() and describe() only
 * hand out a stored string.
 */
#include "Tarnwick/Movies/MovieError.h"

#include "Platform/Core/Overloaded.h"

namespace {

// There is no catch-all among the lambdas, so a case added to Case does not compile until it gets
// its text here.
std::string text(const MovieError::Case& value) {
    using E = MovieError;
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    return std::visit(
        Overloaded{
            [](const E::general& e) { return "general(message: " + e.message + ")"; },
            [&](const E::unexpectedFrameBoundary& e) { return "unexpectedFrameBoundary(offset: " + n(e.offset) + ")"; },
            [&](const E::missingFrameBoundary& e) { return "missingFrameBoundary(offset: " + n(e.offset) + ")"; },
            [](const E::unexpectedSituation& e) { return "unexpectedSituation(message: " + e.message + ")"; },
            [&](const E::unsupportedFrame& e) {
                // For example, unsupportedFrame{3, 40, 12, 7} reads "unsupportedFrame(frameIndex:
                // 3, offset: 40, packetSize: 12, type: 7)".
                return "unsupportedFrame(frameIndex: " + n(e.frameIndex) + ", offset: " + n(e.offset) +
                       ", packetSize: " + n(e.packetSize) + ", type: " + n(e.type) + ")";
            },
            [](const E::unsupportedVersion& e) { return "unsupportedVersion(message: " + e.message + ")"; },
            [](const E::blankFrameCount&) { return std::string("blankFrameCount"); }},
        value);
}

}  // namespace

// The text is made from value_, not from the parameter, which has been moved from by then.
MovieError::MovieError(Case value) : value_(std::move(value)), description_(text(value_)) {}

std::string describe(const MovieError& error) { return error.what(); }
