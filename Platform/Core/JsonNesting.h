#pragma once
// A check of how deeply a JSON text nests its arrays and objects, made before any parser or
// recursive walk sees the text. The program's own JSON files (settings, label lists, sound-file
// bookmarks) nest a few levels; a damaged or hostile file can nest tens of thousands, and every
// recursive step over it (reading it, copying it, writing it out again) would then overflow the
// stack and crash the program at each start.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A stated guard against damaged or hostile JSON files: more levels of arrays and objects than
// this make the file unreadable. Far above the few levels the program writes, and far below what
// a recursion over the value could use up of even a worker thread's stack.
inline constexpr std::size_t maximumJsonNesting = 128;

// Nothing when `text` nests arrays and objects at most `maximumJsonNesting` deep; otherwise a
// text for the log saying so. Brackets inside strings do not count. One pass over the text,
// without recursion and without parsing it (a malformed text within the bound passes: its
// parser refuses it).
std::optional<std::string> jsonNestingProblem(std::string_view text);
