#pragma once
// Writing files that must never be left half-written (settings, label lists), and naming the
// copies of unreadable files that are kept aside instead of being overwritten.

#include <filesystem>
#include <string>

#include <sys/types.h>

// Writes `bytes` to `file` so that it holds either its old or its new content whatever happens
// midway: a temporary file beside it is written, flushed and renamed over it, then the folder is
// flushed. Creates the folder when missing. On failure the temporary file is removed, `failure`
// says what went wrong and the old file is untouched.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& bytes, std::string& failure,
                         mode_t mode = 0600);

// "YYYYmmdd-HHMMSS" of the current time, in local time or UTC, for names of kept-aside files.
std::string timestampForFileName(bool localTime);
