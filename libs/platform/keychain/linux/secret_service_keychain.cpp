/*
 * Keeps keychain items in the desktop's Secret Service through libsecret, supplying the storage
 * half of Keychain. `find` wraps each item proxy in a ListedItem, and `read` and `erase` unwrap it
 * again within the same Keychain call. Searching, reading and storing share one connection, opened
 * on first need under the mutex and kept until destruction. Library errors are reduced to keychain
 * status codes on the way out.
 */
#include "platform/keychain/linux/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

namespace tarnwick::platform {

namespace {

// Both strings are written into stored items, and `find` compares against this one. Changing it
// would make existing user-presence items read as unprotected.
constexpr const char* kUserPresence = "user-presence";
constexpr const char* kNoFlags = "none";

// Built once, on first use, and static because libsecret is handed a pointer to it.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s;
    // Zeroing leaves a null name after the last attribute set below, which is how libsecret finds
    // the end of the list.
    std::memset(&s, 0, sizeof s);
    // With SECRET_SCHEMA_NONE the name takes part in matching, so renaming the schema would hide
    // the items already stored.
    s.name = "app.tarnwick.desktop.Keychain";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"access", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// An item proxy as one call listed it. Dropping it drops the secret that a read leaves cached
// in the proxy, so no copy outlives the caller's.
struct ListedItem final : Keychain::ItemRef {
  // Takes a reference of its own, so the proxy survives the search result list it came from.
  explicit ListedItem(SecretItem* i) : item(static_cast<SecretItem*>(g_object_ref(i))) {}
  ~ListedItem() override { g_object_unref(item); }
  // A copy would share the pointer without a second reference, and the two destructors would
  // release it twice.
  ListedItem(const ListedItem&) = delete;
  ListedItem& operator=(const ListedItem&) = delete;
  SecretItem* item;
};

// The cast is unchecked: `ref` must come from this backend's `find`. The returned proxy is
// borrowed and lives as long as `ref`.
SecretItem* proxy_of(const Keychain::ItemRef& ref) { return static_cast<const ListedItem&>(ref).item; }

// `error` must not be null. The domain is tested before the code because different domains use the
// same code numbers. An error not named here becomes not_available.
KeychainStatus status_of(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) return keychain_status::interaction_not_allowed;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return keychain_status::item_not_found;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return keychain_status::user_canceled;
  return keychain_status::not_available;
}

// A missing attribute reads as an empty string, so an item without an access attribute is listed
// as KeychainAccess::none.
std::string attribute(GHashTable* table, const char* key) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(table, key));
  return value ? value : "";
}

}  // namespace

SecretServiceKeychain::~SecretServiceKeychain() {
  if (service_) g_object_unref(service_);
}

// The pointer stays owned by this object, so callers must not unref it. A failed open leaves
// `service_` null, and the next call tries again; `reason` is written only on failure.
SecretService* SecretServiceKeychain::service(std::string* reason) {
  std::lock_guard lock(mutex_);
  if (service_) return service_;
  GError* raw = nullptr;
  // A private connection rather than the process-wide one, so the session bus of the moment
  // is used and an open session encrypts secrets in transit.
  service_ =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!service_ && reason) {
    *reason = "No Secret Service is available on the session bus";
    if (error) *reason += std::string(": ") + error->message;
    *reason += ".";
  }
  return service_;
}

Result<void, std::string> SecretServiceKeychain::check_available() {
  std::string reason;
  if (!service(&reason)) return err(reason);
  return {};
}

KeychainResult<std::vector<Keychain::StoredItem>> SecretServiceKeychain::find(const KeychainQuery& query) {
  SecretService* connection = service();
  if (!connection) return err(keychain_status::not_available);
  // The table has no free functions and only borrows its strings. That holds because `query`
  // outlives the synchronous search.
  TablePtr wanted(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(wanted.get(), const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
  if (query.account) {
    g_hash_table_insert(wanted.get(), const_cast<char*>("account"),
                        const_cast<char*>(query.account->c_str()));
  }
  GError* raw = nullptr;
  // SECRET_SEARCH_ALL asks for every match instead of the first. Neither unlocking nor loading of
  // secrets is requested, which lets `add` and `copy_attributes` list items without a prompt.
  GList* found =
      secret_service_search_sync(connection, schema(), wanted.get(), SECRET_SEARCH_ALL, nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return err(status_of(error.get()));
  std::vector<StoredItem> items;
  // No match without an error is a null list, so the loop is skipped and the result is an empty
  // vector.
  for (GList* node = found; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    TablePtr attributes(secret_item_get_attributes(item));
    gchar* label = secret_item_get_label(item);
    // The strings are copied here, before the label and the attribute table are freed.
    KeychainAttributes a{
        attribute(attributes.get(), "service"), attribute(attributes.get(), "account"), label ? label : "",
        attribute(attributes.get(), "access") == kUserPresence ? KeychainAccess::user_presence
                                                               : KeychainAccess::none};
    g_free(label);
    items.push_back({std::move(a), std::make_unique<ListedItem>(item)});
  }
  // Drops the list's own references; each ListedItem still holds one, so the returned proxies stay
  // valid.
  g_list_free_full(found, g_object_unref);
  return items;
}

KeychainResult<SecretBytes> SecretServiceKeychain::read(const ItemRef& ref, Interaction interaction) {
  SecretService* connection = service();
  if (!connection) return err(keychain_status::not_available);
  SecretItem* item = proxy_of(ref);
  GError* raw = nullptr;
  ErrorPtr error;
  // A locked item has to be unlocked before its secret can be loaded. This is the step that may
  // prompt, so Interaction::none leaves before it.
  if (secret_item_get_locked(item)) {
    if (interaction == Interaction::none) return err(keychain_status::interaction_not_allowed);
    // A one-node list on the stack, enough for a call that only reads it. It must not be passed to
    // a list free function.
    GList one{item, nullptr, nullptr};
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(connection, &one, nullptr, &unlocked, &raw);
    error.reset(raw);
    g_list_free_full(unlocked, g_object_unref);
    if (error) return err(status_of(error.get()));
    // No error but nothing unlocked means the user dismissed the prompt: a count of 0 gives
    // user_canceled, a count of 1 goes on to the load.
    if (count < 1) return err(keychain_status::user_canceled);
  }
  // `raw` is still null here, as GError requires, because a failed unlock has already returned.
  if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
    error.reset(raw);
    return err(error ? status_of(error.get()) : keychain_status::not_available);
  }
  SecretValue* value = secret_item_get_secret(item);
  // A load that reports success yet leaves no value is answered like a locked item.
  if (!value) return err(keychain_status::interaction_not_allowed);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length, so zero bytes inside the secret are kept, and before the unref, since
  // `bytes` belongs to `value`.
  SecretBytes out(reinterpret_cast<const std::uint8_t*>(bytes),
                  reinterpret_cast<const std::uint8_t*>(bytes) + length);
  secret_value_unref(value);
  return out;
}

KeychainStatus SecretServiceKeychain::store(const KeychainAttributes& attributes,
                                            std::span<const std::uint8_t> data) {
  SecretService* connection = service();
  if (!connection) return keychain_status::not_available;
  TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(attributes.service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(attributes.account.c_str()));
  g_hash_table_insert(
      table.get(), const_cast<char*>("access"),
      const_cast<char*>(attributes.access == KeychainAccess::user_presence ? kUserPresence : kNoFlags));
  // The value copies the bytes into the library's locked, wiped memory.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                        static_cast<gssize>(data.size()), "application/octet-stream");
  GError* raw = nullptr;
  // libsecret updates an item whose attributes all match instead of adding a second one, so the
  // duplicate check in Keychain::add has to run first.
  const gboolean stored =
      secret_service_store_sync(connection, schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                attributes.label.c_str(), value, nullptr, &raw);
  // Releases this function's reference whether or not the store succeeded.
  secret_value_unref(value);
  ErrorPtr error(raw);
  if (error) return status_of(error.get());
  return stored ? keychain_status::success : keychain_status::not_available;
}

// The proxy alone is enough to reach the item, so unlike the other backend calls this one does not
// go through `service()`.
KeychainStatus SecretServiceKeychain::erase(const ItemRef& ref) {
  GError* raw = nullptr;
  const gboolean deleted = secret_item_delete_sync(proxy_of(ref), nullptr, &raw);
  ErrorPtr error(raw);
  // A false result may come without an error, and `status_of` cannot take null.
  if (!deleted) return error ? status_of(error.get()) : keychain_status::not_available;
  return keychain_status::success;
}

}  // namespace tarnwick::platform
