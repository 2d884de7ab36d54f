#pragma once
// The per-user settings store: string keys mapped to JSON values, kept in one JSON file.
//
// Two layers answer a read: the values stored in the file, then the registered values
// (`registerDefaults`), which are a fallback held in memory only and never written out. Typed
// reads go one step further and answer a type default (false, 0, nothing) when neither layer holds
// a value of the asked type, so a hand-edited file with a wrong type in it never breaks a reader.
//
// Every change is written soon after, by a writer thread of the store (a burst of changes becomes
// one write; `synchronize` waits for it): the whole store is written to a temporary file in the
// same folder, flushed to disk and renamed over the old file, so a crash or a full disk in the
// middle of a write leaves the previous file as it was. A file that cannot be parsed is moved
// aside (never overwritten) and the store starts empty.
//
// Opaque data values (`DefaultsBytes`) are kept as JSON binaries in memory and written to the file
// as an object {"$data": "<base64>"}; an object of exactly that shape reads back as data.
//
// Observers: `addObserver(key, ...)` calls its callback once for every change of the key's
// effective value, that is, the value `objectForKey` answers. Writing the value the key already has
// is silent. Registering defaults counts as a change for every key that holds no stored value and
// whose registered value changes, because a reader of the key sees a new value from then on: an
// observer is told about everything it would otherwise find out only by reading again.
// `addChangeObserver` is told the key of every such change. Callbacks run synchronously on the
// thread that made the change, after the change is stored and outside the store's locks, so they
// may read and write the store themselves. Changes made concurrently from several threads may
// reach an observer in a different order than they were applied; the value passed is the one that
// change produced.
//
// All members may be called from any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using DefaultsBytes = std::vector<std::uint8_t>;

// Keeps one observer registered; removing it (destroying or `invalidate`) waits for a call of
// that observer in progress on another thread, so the callback's captures may go away right after.
// Removing an observer from inside its own callback is allowed. A token may outlive its store.
class DefaultsObservation {
public:
    DefaultsObservation() = default;
    DefaultsObservation(DefaultsObservation&& other) noexcept;
    DefaultsObservation& operator=(DefaultsObservation&& other) noexcept;
    DefaultsObservation(const DefaultsObservation&) = delete;
    DefaultsObservation& operator=(const DefaultsObservation&) = delete;
    ~DefaultsObservation();

    void invalidate();
    bool isActive() const { return static_cast<bool>(entry_); }

    struct Entry;

private:
    friend class UserDefaults;
    struct Registry;
    DefaultsObservation(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry);

    std::weak_ptr<Registry> registry_;
    std::shared_ptr<Entry> entry_;
};

class UserDefaults {
public:
    // Called with the key's new effective value (nothing when the key became absent).
    using KeyObserver = std::function<void(const std::optional<nlohmann::json>& newValue)>;
    using ChangeObserver = std::function<void(const std::string& key)>;
    // Called with what went wrong when writing the file starts failing, and with nothing when a
    // write succeeds again after failing.
    using PersistenceObserver = std::function<void(const std::optional<std::string>& failure)>;

    // Where the application keeps its store (the program makes its one store there):
    // $XDG_CONFIG_HOME/Tarnwick/UserDefaults.json, with ~/.config when XDG_CONFIG_HOME is unset or
    // not an absolute path.
    static std::filesystem::path standardPath();

    // A store on the given file (the file and its folder are created on the first write).
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& path() const;

    // Adds the object's members to the registered values (a later registration of a key replaces
    // the earlier one). Anything but a JSON object is ignored.
    void registerDefaults(const nlohmann::json& dictionary);

    // The effective value: the stored one, else the registered one, else nothing.
    std::optional<nlohmann::json> objectForKey(const std::string& key) const;

    // Typed reads: stored value if it has the type, else registered value if it has the type,
    // else the type default. An integer reads as a double; a double reads as an integer only when
    // it is a whole number within range.
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Only an array of which every element is a string.
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const;
    std::optional<DefaultsBytes> dataForKey(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;

    // Stores a value. A null JSON value removes the key, as `removeObject` does.
    void set(const std::string& key, nlohmann::json value);
    void set(const std::string& key, bool value) { set(key, nlohmann::json(value)); }
    void set(const std::string& key, int value) { set(key, nlohmann::json(value)); }
    void set(const std::string& key, std::int64_t value) { set(key, nlohmann::json(value)); }
    void set(const std::string& key, double value) { set(key, nlohmann::json(value)); }
    void set(const std::string& key, const char* value) { set(key, nlohmann::json(value)); }
    void set(const std::string& key, const std::string& value) { set(key, nlohmann::json(value)); }
    void set(const std::string& key, const std::vector<std::string>& value) { set(key, nlohmann::json(value)); }
    void set(const std::string& key, const DefaultsBytes& value);
    // The key returns to its registered value, or to absent.
    void removeObject(const std::string& key);

    // With `initial`, the callback is also called once at once with the current value.
    [[nodiscard]] DefaultsObservation addObserver(const std::string& key, KeyObserver observer, bool initial = false);
    [[nodiscard]] DefaultsObservation addChangeObserver(ChangeObserver observer);
    // Told once when writes start failing (a full disk) and once when they work again, on the
    // thread that wrote (the store's writer thread, or a caller of `synchronize`). An observer
    // added while writes are failing is told the failure at once, on the calling thread.
    [[nodiscard]] DefaultsObservation addPersistenceObserver(PersistenceObserver observer);
    static void removeObserver(DefaultsObservation& token) { token.invalidate(); }

    // Writes every change made so far and returns once it is on disk (or the write failed);
    // returns `isPersisting()`. Changes are written in the background on their own; destroying
    // the store writes what is left (the program also writes its store when the process exits).
    bool synchronize();

    // False while changes cannot be persisted: the last write failed, or the file on disk could
    // not be read or moved aside and is kept untouched. Values stay usable in memory either way.
    bool isPersisting() const;

    // A sentence for the player when the settings file could not be read at start (it was moved
    // aside, or left untouched when it could not be); none when it was read or did not exist.
    std::optional<std::string> loadProblem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
