#pragma once
// The file work of a data-file update, free of any session state: the version text of update
// file names, gzip inflation, the merge of a delta into the installed file, and the atomic
// installation of a finished file.
//
// Every step either completes or throws UpdateFileError with a text for the user; a step that
// throws leaves nothing behind at its destination and never touches the installed file. The
// installed file is only ever replaced whole, by renaming a checked, flushed file over it.

#include "TWProtocolLib/TWVersion.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class Logger;
class TWFileCore;

class UpdateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by a long step that was told its result is no longer wanted (the update ended, the
// application quits): no failure of the update, only its end. Like any failure, it leaves
// nothing behind at the step's destination.
class UpdateStopped : public UpdateFileError {
public:
    UpdateStopped() : UpdateFileError("The update has ended") {}
};

// Asked by a long step between its pieces of work (each megabyte inflated, each batch of the
// merge written, each stretch of a file flushed): true once the step is to stop. Empty: never.
using StopRequested = std::function<bool()>;

// The log of an update's steps ("update.session") for what runs outside the update session's own
// object: the files, the staging folders, the downloads. Never destroyed: a download or step the
// quit did not wait for may still log while the process exits.
const Logger& updateStepsLogger();

// The version as update file names write it: "0" for unknown, the major number when the minor
// is 0 ("1223"), else major + "_" + minor ("1223_5").
std::string versionComponent(const TWVersion& version);

// Update file paths relative to the server's base address.
// Whole file: "data/TW_Images.1224.gz". Delta: "data/TW_Images.1223to1224.gz".
std::string wholeFileUpdatePath(const std::string& fileName, const TWVersion& to);
std::string deltaUpdatePath(const std::string& fileName, const TWVersion& from, const TWVersion& to);

// Local file names of the intermediate files, built from the file name and versions only.
// Inflated delta: "TW_Images.1223to1224_1.decompressed.twdata"; whole file:
// "TW_Images.1224.decompressed.twdata".
std::string decompressedFileName(const std::string& fileName, const TWVersion& from, const TWVersion& to, bool isDelta);

// The largest file the update writes: the container's offsets are 32-bit numbers, so nothing
// longer can be a valid data file.
inline constexpr std::uint64_t maxDataFileSize = 0xFFFFFFFFull;

// Inflates the gzip file `source` (one member or several back to back; bytes after the last
// member that start no other are ignored) into `destination` (replaced when present). Throws
// when the source cannot be opened, is not gzip data, ends early or is damaged, inflates to more
// than `maxDataFileSize` bytes, or when the destination cannot be written in full;
// `destination` is then removed. Returns the number of bytes written. The destination is not
// flushed to disk: prepareDataFileForInstall does that for the file it installs. Throws
// UpdateStopped once `stop` says so.
std::uint64_t decompressGZip(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const StopRequested& stop = {});

// Writes into `destination` (a new file; an existing one is replaced) the union of the resources
// of `installed` and `delta`, the delta's winning where both hold the same (type, id): header,
// index ordered by type then id, bodies in index order right after the index. Both inputs must
// be complete data files: a core that could not be read, was refused, or dropped index entries
// that leave its file is refused, as is a result whose offsets would not fit in 32 bits. On
// failure the destination is removed; on success it is closed but not yet flushed to disk
// (prepareDataFileForInstall flushes it). Throws UpdateStopped once `stop` says so.
void mergeDeltaFiles(const TWFileCore& installed, const TWFileCore& delta, const std::filesystem::path& destination,
                     const StopRequested& stop = {});

// Installing a data file replaces `target` with `source` in one step, in two calls, so that the
// caller can decide between them, at the last moment, whether the file is still wanted:
// prepareDataFileForInstall checks and flushes `source`, which may take a while, and
// putDataFileInPlace renames it over `target`, which does not. `source` must lie on the same
// file system (it is renamed) and must open as a complete data file; it is flushed before the
// rename and the folder after it, so a crash at any moment leaves either the old file or the new
// one at `target`. Each throws UpdateFileError on failure, and `target` is then untouched (and
// `source` stays where it is). A folder at `target` is first moved aside to a new name beside it,
// never deleted. The flush stops with UpdateStopped once `stop` says so.
void prepareDataFileForInstall(const std::filesystem::path& source, const StopRequested& stop = {});
void putDataFileInPlace(const std::filesystem::path& source, const std::filesystem::path& target);

// Why `core` is not a complete data file (unreadable, refused, or index entries outside the
// file), or nothing when it is one.
std::optional<std::string> dataFileProblem(const TWFileCore& core);
