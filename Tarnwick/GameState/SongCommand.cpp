/*
 * Turns one music line into a SongCommand and prints such a command as text. The reader walks the
 * line from left to right, matching a keyword at the current position and letting that keyword
 * take its argument. It only gathers flags and values on the way and chooses the command's body
 * after the last word, so play, stop and part may come in any order. No state outlives a call.
 */
#include "Tarnwick/GameState/SongCommand.h"

#include "Platform/Core/WholeNumber.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace {

using Token = SongCommand::Token;

// One spelling of a keyword and the token it stands for; long and short spellings share a token,
// so the reader's switch handles both alike.
struct Word {
    std::string_view form;
    Token token;
};

// No form is the beginning of another, so the search order does not matter. Case matters.
constexpr std::array<Word, 21> musicKeywords{{
    {"/music", Token::music}, {"/play", Token::play},       {"/P", Token::play},       {"/stop", Token::stop},
    {"/S", Token::stop},      {"/who", Token::who},         {"/W", Token::who},        {"/tempo", Token::tempo},
    {"/T", Token::tempo},     {"/inst", Token::instrument}, {"/I", Token::instrument}, {"/vol", Token::volume},
    {"/V", Token::volume},    {"/notes", Token::notes},     {"/N", Token::notes},      {"/part", Token::part},
    {"/M", Token::part},      {"/with", Token::with},       {"/H", Token::with},       {"/me", Token::me},
    {"/E", Token::me},
}};

}  // namespace

// For "/music/play/inst3/vol250/notescde" the result plays "cde" on instrument 3 at volume 100,
// since 250 is clamped, and at the default tempo of 120. The texts are copied into the command, so
// it does not depend on the storage behind `line`.
std::optional<MusicLine> readMusicLine(std::string_view line) {
    SongCommand command;
    bool plays = false;
    bool stops = false;
    bool partialNotes = false;
    std::string notation;
    std::size_t p = 0;
    while (p < line.size()) {
        const std::string_view rest = line.substr(p);
        const auto word = std::find_if(musicKeywords.begin(), musicKeywords.end(),
                                       [&](const Word& w) { return rest.starts_with(w.form); });
        // One unknown word rejects the whole line, including the words already read.
        if (word == musicKeywords.end()) return std::nullopt;
        p += word->form.size();

        // The argument of a word runs to the next "/"; with none after it the argument is empty and
        // the position stays, so the rest of the line must itself be a word.
        auto argument = [&]() -> std::string_view {
            // In "/inst3/play" the argument is "3". A closing "/inst3" leaves the position on "3",
            // which starts no keyword, so the next round returns none.
            const std::size_t slash = line.find('/', p);
            if (slash == std::string_view::npos) return {};
            const std::string_view text = line.substr(p, slash - p);
            p = slash;
            return text;
        };
        switch (word->token) {
        case Token::error:
        case Token::music: break;
        case Token::play: plays = true; break;
        case Token::stop: stops = true; break;
        case Token::part: partialNotes = true; break;
        case Token::me: command.showErrors = true; break;
        // A repeated "/who" replaces the earlier name, while each "/with" adds another. A closing
        // "/who" stores an empty name, which differs from no name at all.
        case Token::who: command.who = std::string(argument()); break;
        case Token::with: command.with.emplace_back(argument()); break;
        case Token::tempo:
            // An argument that does not parse leaves the value as it was: the default, or the one
            // set by an earlier word.
            if (auto value = parseWholeNumber(argument())) command.initialTempo = *value;
            break;
        case Token::instrument:
            if (auto value = parseWholeNumber(argument())) command.instrument = *value;
            break;
        case Token::volume: {
            const std::string_view text = argument();
            if (auto value = parseWholeNumber(text)) command.initialVolume = *value;
            // Keeps the 0 to 100 range promised in the header. Text that is no number passes here
            // too, but then the value is already within range and stays.
            if (!text.empty()) command.initialVolume = std::clamp<std::int64_t>(command.initialVolume, 0, 100);
            break;
        }
        case Token::notes:
            // The notation takes the whole rest of the line, slashes included, so no keyword after
            // "/notes" is recognised.
            notation = std::string(line.substr(p));
            p = line.size();
            break;
        }
    }
    // Stop wins when a line both stops and plays; any notation read is then dropped.
    if (stops) {
        command.body = SongCommand::stop{};
    } else if (plays) {
        if (partialNotes)
            command.body = SongCommand::partial{std::move(notation)};
        else
            command.body = SongCommand::notes{std::move(notation)};
    } else {
        // An engaged result without a command: the line was understood as music but asks for
        // nothing, unlike the none returned for ordinary text.
        return MusicLine{};
    }
    return MusicLine{std::move(command)};
}

std::string describe(const SongCommand& command) {
    std::string text = "SongCommand(who: ";
    text += command.who ? "\"" + *command.who + "\"" : "nil";
    text += ", with: [";
    // The separator is chosen by index, so two names give ["a", "b"] and an empty list gives [].
    // Quotes inside names are not escaped.
    for (std::size_t i = 0; i < command.with.size(); ++i) text += (i ? ", \"" : "\"") + command.with[i] + "\"";
    text += "], instrument: " + std::to_string(command.instrument);
    text += ", showErrors: " + std::string(command.showErrors ? "true" : "false");
    text += ", initialVolume: " + std::to_string(command.initialVolume);
    text += ", initialTempo: " + std::to_string(command.initialTempo) + ", body: ";
    text += std::visit(
        [](const auto& body) -> std::string {
            using T = std::decay_t<decltype(body)>;
            // The last branch catches whatever is not partial or notes, so an alternative added to
            // Body would print as "stop" until it gets its own branch.
            if constexpr (std::is_same_v<T, SongCommand::partial>)
                return "partial(\"" + body.text + "\")";
            else if constexpr (std::is_same_v<T, SongCommand::notes>)
                return "notes(\"" + body.text + "\")";
            else
                return "stop";
        },
        command.body);
    return text + ")";
}
