#pragma once
// The movie files a start of the program names on its command line, taken from the arguments'
// own bytes. A file name on Linux is bytes, in no particular encoding: passed through text (the
// command-line parser's strings) a name that is not valid UTF-8 would be changed, and another
// file, or none, would be opened.

#include <filesystem>
#include <span>
#include <vector>

// `arguments` is the program's argv (argv[0] first) after Qt has taken out the options it handles
// itself, and after the command-line parser has accepted the options (an unknown one, or help,
// ends the start before this). Every argument that is no option is a file, made absolute against
// the current folder; "--server" takes the argument after it as its value unless written
// "--server=VALUE"; after "--" every argument is a file; "-" alone is a file.
std::vector<std::filesystem::path> commandLineFiles(std::span<char* const> arguments);
