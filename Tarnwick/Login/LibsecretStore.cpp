// The Secret Service store. Every call opens (or reuses) libsecret's shared service proxy, so a
// daemon started after the client still serves it; a missing bus or daemon answers notAvailable.

#include "Tarnwick/Login/SecretStore.h"

#include "Platform/Logging/Logging.h"

#include <libsecret/secret.h>

#include <cstring>
#include <mutex>

namespace {

const Logger& logger() {
    static const Logger instance("login.secretStore");
    return instance;
}

const SecretSchema* passwordSchema() {
    // DONT_MATCH_NAME: items are matched by (service, account) alone, so items stored under another
    // schema name with the same attributes are found and forgotten too.
    static const SecretSchema schema = {
        "com.fennmark.tarnwick.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Owners of the GLib objects used below.
struct ErrorHolder {
    // GLib expects a null error pointer when a call starts, so each fallible call below gets a
    // fresh holder.
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError** out() { return &error; }
};

// The table borrows its keys and values: it has no free functions and stores the strings' own
// character pointers. The service and account strings must therefore outlive this object, which
// holds here because they are the caller's arguments. A null account leaves that key out, so a
// search matches every account of the service.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const std::string& service, const std::string* account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        if (account) g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would hold the same table without a reference of its own, and both destructors would
    // release it.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Owns both the list cells and one reference to each item in them. An item pointer taken from the
// list is valid only while this holder lives.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Owns one reference to a libsecret value. Wrapping the result at once means the early returns
// below release it too.
struct Value {
    SecretValue* value = nullptr;
    ~Value() {
        if (value) secret_value_unref(value);
    }
};

// A failure of a call: a locked store the user would not unlock, or a store out of reach. The
// error's text names D-Bus objects and never a secret, so it may be logged.
std::int32_t statusOf(const GError* error, const char* operation) {
    // A store left locked and a cancelled call both count as the person's refusal, so they answer
    // userCanceled without a log line. Whatever else fails is logged with the name of the
    // operation and becomes notAvailable.
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return SecretStatus::userCanceled;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return SecretStatus::userCanceled;
    logger().warning([&] { return std::string("Secret Service ") + operation + " failed: " + error->message; });
    return SecretStatus::notAvailable;
}

// A copy of the bytes owned by libsecret (which wipes it when released).
SecretValue* secretValue(const SecretBytes& secret) {
    // An empty vector may have a null data pointer, so an empty secret is passed as a pointer to
    // this byte with length 0.
    static const char empty = 0;
    const auto* bytes = secret.empty() ? &empty : reinterpret_cast<const gchar*>(secret.data());
    // The length is given explicitly, so a zero byte inside the secret does not cut it short.
    return secret_value_new(bytes, static_cast<gssize>(secret.size()), "text/plain");
}

// Each public call takes the mutex, builds the attributes, connects and turns the result into a
// SecretStatus. GLib errors do not leave the class, and callers get copies of the secrets and
// names rather than libsecret objects.
class LibsecretStore final : public SecretStore {
public:
    FindResult find(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        FindResult result;
        const Attributes attributes(service, &account);
        ItemList found;
        // Without SECRET_SEARCH_ALL the search returns at most one item, so only the head of the
        // list is looked at. The flags ask for the unlock and for the secret in the same step.
        if (auto status = search(
                attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), found);
            status != SecretStatus::success) {
            result.status = status;
            return result;
        }
        if (!found.items) return result;  // itemNotFound
        auto* item = static_cast<SecretItem*>(found.items->data);
        // The search already asked for an unlock, so an item that is still locked means the
        // keyring was not opened.
        if (secret_item_get_locked(item)) {
            result.status = SecretStatus::userCanceled;
            return result;
        }
        Value value{secret_item_get_secret(item)};
        // The item can come back without its secret loaded. It is then loaded once more on its
        // own, and a value still absent after a successful load is treated as a refusal.
        if (!value.value) {
            ErrorHolder loadError;
            if (!secret_item_load_secret_sync(item, nullptr, loadError.out())) {
                result.status = statusOf(loadError.error, "read");
                return result;
            }
            value.value = secret_item_get_secret(item);
            if (!value.value) {
                result.status = SecretStatus::userCanceled;
                return result;
            }
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.value, &length);
        // The bytes are copied because they belong to the value, which is released on return. A
        // stored empty secret gives length 0 and still ends in success, which keeps it apart from
        // itemNotFound.
        result.secret.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                             reinterpret_cast<const std::uint8_t*>(bytes) + length);
        result.status = SecretStatus::success;
        return result;
    }

    std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                     const SecretBytes& secret) override {
        std::lock_guard lock(mutex_);
        const Attributes attributes(service, &account);
        ItemList existing;
        // This search does not ask for an unlock: it only has to learn whether an item exists, so
        // a locked one counts as well.
        if (auto status = search(attributes, SECRET_SEARCH_NONE, existing); status != SecretStatus::success)
            return status;
        // libsecret replaces an item with equal attributes when storing. This test is what keeps
        // add from overwriting and lets the caller choose update instead.
        if (existing.items) return SecretStatus::duplicateItem;

        Value value{secretValue(secret)};
        ErrorHolder storeError;
        if (!secret_password_storev_binary_sync(passwordSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value.value, nullptr, storeError.out())) {
            // A false result may come without an error object, and statusOf reads through its
            // pointer, so that case is answered here directly.
            return storeError.error ? statusOf(storeError.error, "store") : SecretStatus::notAvailable;
        }
        return SecretStatus::success;
    }

    std::int32_t update(const std::string& service, const std::string& account, const SecretBytes& secret) override {
        std::lock_guard lock(mutex_);
        const Attributes attributes(service, &account);
        ItemList existing;
        // Several items can carry the same service and account, for example one stored under
        // another schema name. SECRET_SEARCH_ALL fetches them all, so that no old password is left
        // behind to be found later.
        if (auto status =
                search(attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), existing);
            status != SecretStatus::success)
            return status;
        if (!existing.items) return SecretStatus::itemNotFound;
        Value value{secretValue(secret)};
        for (GList* node = existing.items; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            // The loop ends at the first item that is locked or cannot be written. Items earlier
            // in the list have the new secret by then.
            if (secret_item_get_locked(item)) return SecretStatus::userCanceled;
            ErrorHolder setError;
            if (!secret_item_set_secret_sync(item, value.value, nullptr, setError.out())) {
                return setError.error ? statusOf(setError.error, "update") : SecretStatus::notAvailable;
            }
        }
        return SecretStatus::success;
    }

    std::int32_t remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        SecretService* secretService = nullptr;
        if (auto status = connect(&secretService); status != SecretStatus::success) return status;
        Attributes attributes(service, &account);
        ErrorHolder error;
        const gboolean removed =
            secret_service_clear_sync(secretService, passwordSchema(), attributes.table, nullptr, error.out());
        // Gives back the reference obtained by connect; the error is held separately and can still
        // be read.
        g_object_unref(secretService);
        // The error is tested first because a failed call also returns false. False without an
        // error means nothing was removed.
        if (error.error) return statusOf(error.error, "delete");
        return removed ? SecretStatus::success : SecretStatus::itemNotFound;
    }

    ListResult list(const std::string& service) override {
        std::lock_guard lock(mutex_);
        ListResult result;
        const Attributes attributes(service, nullptr);
        ItemList found;
        // Neither an unlock nor the secrets are asked for, since the names come from the
        // attributes alone.
        if (auto status = search(attributes, SECRET_SEARCH_ALL, found); status != SecretStatus::success) {
            result.status = status;
            return result;
        }
        for (GList* node = found.items; node; node = node->next) {
            GHashTable* itemAttributes = secret_item_get_attributes(static_cast<SecretItem*>(node->data));
            if (!itemAttributes) continue;
            // An item of the service without an account attribute has no name to list and is
            // skipped. Names are added as found, so two items for one account give the name twice.
            if (auto* account = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account"))) {
                result.accounts.emplace_back(account);
            }
            // The lookup result points into this table, so the table is released only after the
            // name has been copied.
            g_hash_table_unref(itemAttributes);
        }
        return result;
    }

private:
    // The shared proxy with an open session (secrets travel encrypted over the bus) and the
    // collections loaded, so the default collection can be written to.
    static std::int32_t connect(SecretService** out) {
        ErrorHolder error;
        *out = secret_service_get_sync(
            static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
            error.out());
        // On failure the out pointer is null and there is nothing to release. On success the
        // caller owns a reference and must unref it, as search and remove do.
        if (!*out) return error.error ? statusOf(error.error, "connection") : SecretStatus::notAvailable;
        return SecretStatus::success;
    }

    // Connects and searches for the items `attributes` match, leaving them in `found`; the
    // status of the connection or the search when either fails.
    static std::int32_t search(const Attributes& attributes, SecretSearchFlags flags, ItemList& found) {
        SecretService* secretService = nullptr;
        if (auto status = connect(&secretService); status != SecretStatus::success) return status;
        ErrorHolder error;
        // The holder must be empty on entry, because its pointer is overwritten without freeing an
        // earlier list.
        found.items =
            secret_service_search_sync(secretService, passwordSchema(), attributes.table, flags, nullptr, error.out());
        g_object_unref(secretService);
        // A null list can mean failure or no match, and only the error tells them apart. No match
        // is a success here, so callers test the items themselves.
        if (error.error) return statusOf(error.error, "search");
        return SecretStatus::success;
    }

    // Held for the whole of each public call, so add's search and store cannot be split by another
    // call on this object. The mutex is not recursive: connect and search run with it held and
    // must not lock it, and a public method must not call another.
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<SecretStore> makeLibsecretStore() { return std::make_shared<LibsecretStore>(); }
