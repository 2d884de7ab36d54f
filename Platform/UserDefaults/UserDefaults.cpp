#include "Platform/UserDefaults/UserDefaults.h"

#include "Platform/Core/JsonNesting.h"
#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Core/SafeFiles.h"

#include "Platform/Logging/Logging.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const Logger& logger() {
    // Never destroyed: the writer thread of the program's store may still report a failed write
    // while the process's static objects are being torn down.
    static const NeverDestroyed<Logger> instance("app.userdefaults");
    return *instance;
}

// A settings file is a few kilobytes; anything far larger is not ours to load into memory.
constexpr std::uintmax_t maximumFileSize = 16u * 1024u * 1024u;
constexpr const char* dataTag = "$data";

// ---- base64, for opaque data in the file -------------------------------------------------------

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += base64Alphabet[(n >> 6) & 63];
        out += base64Alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) n |= std::uint32_t(bytes[i + 1]) << 8;
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? base64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not base64
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = k >= 4 - padding ? 0 : value(text[i + k]);
            if (v < 0) return std::nullopt;
            n = (n << 6) | std::uint32_t(v);
        }
        out.push_back(std::uint8_t(n >> 16));
        if (padding < 2) out.push_back(std::uint8_t(n >> 8));
        if (padding < 1) out.push_back(std::uint8_t(n));
    }
    return out;
}

// Binary values become tagged objects in the file and back again when it is read.
json encodeForFile(const json& value) {
    if (value.is_binary()) return json{{dataTag, base64Encode(value.get_binary())}};
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = encodeForFile(it.value());
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) out.push_back(encodeForFile(element));
        return out;
    }
    return value;
}

json decodeFromFile(const json& value) {
    if (value.is_object()) {
        if (value.size() == 1 && value.contains(dataTag) && value[dataTag].is_string()) {
            if (auto bytes = base64Decode(value[dataTag].get<std::string>())) return json::binary(std::move(*bytes));
            return value;  // not valid base64: kept as the object it is; a data read falls back
        }
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = decodeFromFile(it.value());
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) out.push_back(decodeFromFile(element));
        return out;
    }
    return value;
}

// ---- typed conversions ----------------------------------------------------------------------------

std::optional<std::int64_t> asInteger(const json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; every whole double below it converts exactly.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return std::int64_t(d);
    }
    return std::nullopt;
}

bool isStringArray(const json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_string(); });
}

// ---- files ---------------------------------------------------------------------------------------

std::string errnoText(int error) { return std::strerror(error); }

// Moves an unreadable settings file to a new name beside it, never replacing another file.
std::optional<fs::path> moveAside(const fs::path& file) {
    const std::string base = file.string() + ".corrupt-" + timestampForFileName(true);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // link() refuses an existing target, unlike rename().
        if (::link(file.c_str(), target.c_str()) == 0) {
            ::unlink(file.c_str());
            return fs::path(target);
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// ---- observers -----------------------------------------------------------------------------------

struct DefaultsObservation::Entry {
    std::optional<std::string> key;  // none: told of every change
    UserDefaults::KeyObserver keyObserver;
    UserDefaults::ChangeObserver changeObserver;
    UserDefaults::PersistenceObserver persistenceObserver;
    // Held while the callback runs, so that removal from another thread waits for it; recursive
    // so that a callback may remove itself or cause a nested change.
    std::recursive_mutex callMutex;
    bool removed = false;
};

struct DefaultsObservation::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void add(std::shared_ptr<Entry> entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    void remove(const std::shared_ptr<Entry>& entry) {
        {
            std::lock_guard lock(mutex);
            std::erase(entries, entry);
        }
        std::lock_guard lock(entry->callMutex);
        entry->removed = true;
    }
};

DefaultsObservation::DefaultsObservation(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
    : registry_(std::move(registry)), entry_(std::move(entry)) {}

DefaultsObservation::DefaultsObservation(DefaultsObservation&& other) noexcept
    : registry_(std::move(other.registry_)), entry_(std::move(other.entry_)) {}

DefaultsObservation& DefaultsObservation::operator=(DefaultsObservation&& other) noexcept {
    if (this != &other) {
        invalidate();
        registry_ = std::move(other.registry_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

DefaultsObservation::~DefaultsObservation() { invalidate(); }

void DefaultsObservation::invalidate() {
    if (!entry_) return;
    if (auto registry = registry_.lock()) {
        registry->remove(entry_);
    } else {
        std::lock_guard lock(entry_->callMutex);
        entry_->removed = true;
    }
    entry_.reset();
    registry_.reset();
}

// ---- the store -----------------------------------------------------------------------------------

struct UserDefaults::Impl {
    explicit Impl(fs::path file) : file(std::move(file)) {}

    const fs::path file;

    mutable std::mutex mutex;  // guards the members below up to `writeMutex`
    json stored = json::object();
    json registered = json::object();
    std::uint64_t generation = 0;
    // Set when a file exists that we could not read and did not move aside: writing would
    // replace it, so nothing is written.
    bool fileKeptUntouched = false;
    // What the player is told of a settings file that could not be read; set once, by load().
    std::optional<std::string> loadProblem;

    // What the last write said when it failed (guarded by `mutex`).
    std::optional<std::string> writeFailure;

    std::mutex writeMutex;  // orders writes; guards `writtenGeneration`
    std::uint64_t writtenGeneration = 0;

    // Orders the reports to the persistence observers. Recursive, so that an observer may itself
    // synchronize the store.
    std::recursive_mutex reportMutex;
    // The state last told to the observers: the failure, or nothing while writes work. A new
    // observer is told it at once, so a failure before anyone listened is not lost.
    std::optional<std::string> reportedFailure;

    // The writer thread, started by the first change: it writes the latest state whenever asked,
    // so a burst of changes (a slider being dragged) costs one or two writes, and the caller never
    // waits for the disk.
    std::mutex writerMutex;  // guards the members below
    std::condition_variable writerWakeUp;
    bool writeRequested = false;
    bool writerStopping = false;
    std::thread writer;

    std::shared_ptr<DefaultsObservation::Registry> registry = std::make_shared<DefaultsObservation::Registry>();

    std::optional<json> effective(const std::string& key) const {
        if (auto it = stored.find(key); it != stored.end()) return *it;
        if (auto it = registered.find(key); it != registered.end()) return *it;
        return std::nullopt;
    }

    template <class Accepts> std::optional<json> typed(const std::string& key, Accepts accepts) const {
        std::lock_guard lock(mutex);
        if (auto it = stored.find(key); it != stored.end() && accepts(*it)) return *it;
        if (auto it = registered.find(key); it != registered.end() && accepts(*it)) return *it;
        return std::nullopt;
    }

    void load();
    ~Impl();
    void persistLatest();
    void write();
    void reportPersistence();
    void requestWrite();
    void writerLoop();
    void notify(const std::vector<std::pair<std::string, std::optional<json>>>& changes);
    void change(const std::string& key, std::optional<json> newValue);
};

void UserDefaults::Impl::load() {
    // A file that is there but cannot be read is kept as it is, and so nothing is written over
    // it: the player is told that the settings are not being saved, as they otherwise would be
    // dropped in silence.
    auto keepUntouched = [this](const std::string& problem) {
        fileKeptUntouched = true;
        loadProblem = "Your settings file could not be read (" + problem + "); it is left as it is and " +
                      "your settings are not being saved.";
    };
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) {
            logger().error("Cannot look at the settings file; keeping it untouched",
                           {{"path", file.string()}, {"error", ec.message()}});
            keepUntouched(ec.message());
        }
        return;
    }

    std::optional<json> parsed;
    std::string problem;
    const auto size = fs::file_size(file, ec);
    if (ec) {
        problem = ec.message();
    } else if (size > maximumFileSize) {
        problem = "file too large";
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            const std::string error = errnoText(errno);
            logger().error("Cannot open the settings file; keeping it untouched",
                           {{"path", file.string()}, {"error", error}});
            keepUntouched(error);
            return;
        }
        std::ostringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        // Checked before the text is parsed: reading it into the store recurses once per level.
        if (const auto tooDeep = jsonNestingProblem(text)) {
            problem = *tooDeep;
        } else if (json value = json::parse(text, nullptr, /*allow_exceptions=*/false); value.is_discarded()) {
            problem = "not valid JSON";
        } else if (!value.is_object()) {
            problem = "not a JSON object";
        } else {
            parsed = std::move(value);
        }
    }

    if (parsed) {
        stored = decodeFromFile(*parsed);
        return;
    }
    if (auto aside = moveAside(file)) {
        logger().error("Settings file unreadable; moved aside, starting with empty settings",
                       {{"path", file.string()}, {"movedTo", aside->string()}, {"error", problem}});
        loadProblem = "Your settings file could not be read (" + problem + "); it was kept as " +
                      aside->string() + " and the settings start afresh.";
    } else {
        logger().error("Settings file unreadable and cannot be moved aside; keeping it untouched",
                       {{"path", file.string()}, {"error", problem}});
        keepUntouched(problem);
    }
}

UserDefaults::Impl::~Impl() {
    {
        std::lock_guard lock(writerMutex);
        writerStopping = true;
    }
    writerWakeUp.notify_one();
    if (writer.joinable()) writer.join();
    persistLatest();  // whatever the writer had not taken yet
}

void UserDefaults::Impl::persistLatest() {
    write();
    reportPersistence();
}

void UserDefaults::Impl::write() {
    std::lock_guard writeLock(writeMutex);
    json snapshot;
    std::uint64_t snapshotGeneration = 0;
    {
        std::lock_guard lock(mutex);
        if (fileKeptUntouched || generation <= writtenGeneration) return;
        snapshot = stored;
        snapshotGeneration = generation;
    }
    // Strings that are not UTF-8 (they can come from anywhere) are written with replacement
    // characters rather than making the write fail.
    const std::string text = encodeForFile(snapshot).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::string failure;
    const bool written = writeFileAtomically(file, text, failure);
    if (written) {
        writtenGeneration = snapshotGeneration;
    } else {
        logger().error("Failure saving settings", {{"path", file.string()}, {"error", failure}});
    }
    std::lock_guard lock(mutex);
    writeFailure = written ? std::nullopt : std::optional<std::string>(failure);
}

// Outside the write lock, so that an observer may change or synchronize the store.
void UserDefaults::Impl::reportPersistence() {
    std::lock_guard reportLock(reportMutex);
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex);
        failure = writeFailure;
    }
    // Observers hear of a change between failing and working; an observer added later learns the
    // failure as it stands now.
    const bool changed = failure.has_value() != reportedFailure.has_value();
    reportedFailure = failure;
    if (!changed) return;
    std::vector<std::shared_ptr<DefaultsObservation::Entry>> entries;
    {
        std::lock_guard lock(registry->mutex);
        entries = registry->entries;
    }
    for (const auto& entry : entries) {
        if (!entry->persistenceObserver) continue;
        std::lock_guard lock(entry->callMutex);
        if (!entry->removed) entry->persistenceObserver(failure);
    }
}

void UserDefaults::Impl::requestWrite() {
    {
        std::lock_guard lock(writerMutex);
        writeRequested = true;
        if (!writer.joinable() && !writerStopping) writer = std::thread([this] { writerLoop(); });
    }
    writerWakeUp.notify_one();
}

void UserDefaults::Impl::writerLoop() {
    std::unique_lock lock(writerMutex);
    for (;;) {
        writerWakeUp.wait(lock, [this] { return writeRequested || writerStopping; });
        if (!writeRequested) return;  // stopping with nothing left to write
        writeRequested = false;
        lock.unlock();
        persistLatest();
        lock.lock();
    }
}

void UserDefaults::Impl::notify(const std::vector<std::pair<std::string, std::optional<json>>>& changes) {
    if (changes.empty()) return;
    std::vector<std::shared_ptr<DefaultsObservation::Entry>> entries;
    {
        std::lock_guard lock(registry->mutex);
        entries = registry->entries;
    }
    for (const auto& [key, value] : changes) {
        for (int pass = 0; pass < 2; ++pass) {  // the key's own observers first, then the global ones
            for (const auto& entry : entries) {
                if (pass == 0 ? entry->key != key : entry->key.has_value() || !entry->changeObserver) continue;
                std::lock_guard lock(entry->callMutex);
                if (entry->removed) continue;
                if (pass == 0)
                    entry->keyObserver(value);
                else
                    entry->changeObserver(key);
            }
        }
    }
}

void UserDefaults::Impl::change(const std::string& key, std::optional<json> newValue) {
    std::optional<json> after;
    bool effectiveChanged = false;
    {
        std::lock_guard lock(mutex);
        const auto before = effective(key);
        const auto it = stored.find(key);
        if (newValue) {
            if (it != stored.end() && *it == *newValue) return;
            stored[key] = std::move(*newValue);
        } else {
            if (it == stored.end()) return;
            stored.erase(it);
        }
        ++generation;
        after = effective(key);
        effectiveChanged = before != after;
    }
    requestWrite();
    if (effectiveChanged) notify({{key, std::move(after)}});
}

fs::path UserDefaults::standardPath() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            if (const passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
        }
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "Tarnwick" / "UserDefaults.json";
}

UserDefaults::UserDefaults(fs::path file) : impl_(std::make_unique<Impl>(std::move(file))) { impl_->load(); }

UserDefaults::~UserDefaults() = default;

const fs::path& UserDefaults::path() const { return impl_->file; }

void UserDefaults::registerDefaults(const json& dictionary) {
    if (!dictionary.is_object()) return;
    std::vector<std::pair<std::string, std::optional<json>>> changes;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
            if (it.value().is_null()) continue;
            const auto before = impl_->effective(it.key());
            impl_->registered[it.key()] = it.value();
            auto after = impl_->effective(it.key());
            if (before != after) changes.emplace_back(it.key(), std::move(after));
        }
    }
    impl_->notify(changes);
}

std::optional<json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->effective(key);
}

bool UserDefaults::boolForKey(const std::string& key) const {
    const auto value = impl_->typed(key, [](const json& v) { return v.is_boolean(); });
    return value && value->get<bool>();
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    const auto value = impl_->typed(key, [](const json& v) { return asInteger(v).has_value(); });
    return value ? *asInteger(*value) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    const auto value = impl_->typed(key, [](const json& v) { return v.is_number(); });
    return value ? value->get<double>() : 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const auto value = impl_->typed(key, [](const json& v) { return v.is_string(); });
    if (!value) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string& key) const {
    const auto value = impl_->typed(key, isStringArray);
    if (!value) return std::nullopt;
    return value->get<std::vector<std::string>>();
}

std::optional<json> UserDefaults::arrayForKey(const std::string& key) const {
    return impl_->typed(key, [](const json& v) { return v.is_array(); });
}

std::optional<DefaultsBytes> UserDefaults::dataForKey(const std::string& key) const {
    const auto value = impl_->typed(key, [](const json& v) { return v.is_binary(); });
    if (!value) return std::nullopt;
    const auto& bytes = value->get_binary();
    return DefaultsBytes(bytes.begin(), bytes.end());
}

std::optional<json> UserDefaults::dictionaryForKey(const std::string& key) const {
    return impl_->typed(key, [](const json& v) { return v.is_object(); });
}

void UserDefaults::set(const std::string& key, json value) {
    if (value.is_null()) {
        impl_->change(key, std::nullopt);
    } else {
        impl_->change(key, std::move(value));
    }
}

void UserDefaults::set(const std::string& key, const DefaultsBytes& value) { set(key, json::binary(value)); }

void UserDefaults::removeObject(const std::string& key) { impl_->change(key, std::nullopt); }

DefaultsObservation UserDefaults::addObserver(const std::string& key, KeyObserver observer, bool initial) {
    auto entry = std::make_shared<DefaultsObservation::Entry>();
    entry->key = key;
    entry->keyObserver = std::move(observer);
    impl_->registry->add(entry);
    DefaultsObservation token(impl_->registry, entry);
    if (initial) {
        const auto current = objectForKey(key);
        std::lock_guard lock(entry->callMutex);
        if (!entry->removed) entry->keyObserver(current);
    }
    return token;
}

DefaultsObservation UserDefaults::addChangeObserver(ChangeObserver observer) {
    auto entry = std::make_shared<DefaultsObservation::Entry>();
    entry->changeObserver = std::move(observer);
    impl_->registry->add(entry);
    return DefaultsObservation(impl_->registry, entry);
}

std::optional<std::string> UserDefaults::loadProblem() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->loadProblem;
}

bool UserDefaults::synchronize() {
    impl_->persistLatest();
    return isPersisting();
}

bool UserDefaults::isPersisting() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->fileKeptUntouched && !impl_->writeFailure;
}

DefaultsObservation UserDefaults::addPersistenceObserver(PersistenceObserver observer) {
    auto entry = std::make_shared<DefaultsObservation::Entry>();
    entry->persistenceObserver = std::move(observer);
    // Under the report lock, so that the observer hears either the state as it stands or the
    // change that a report running now tells, never neither.
    std::lock_guard reportLock(impl_->reportMutex);
    impl_->registry->add(entry);
    DefaultsObservation token(impl_->registry, entry);
    // Nobody holds the token yet, so nobody can have removed the observer.
    if (impl_->reportedFailure) entry->persistenceObserver(impl_->reportedFailure);
    return token;
}
