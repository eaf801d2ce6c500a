/*
 * Reads, writes, deletes and lists secrets by key, in the system keyring or in a JSON file. Each
 * facility handler sends its operation's name to `run` on a blocking thread, where one mutex is
 * held for the whole operation. The first operation that needs a store decides between the two,
 * and the choice then holds for the process unless `use_file_store` forces the file.
 */
#include "shell/facilities/secret.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "shell/app.h"
#include "shell/gobject.h"
#include "shell/identity.h"
#include "shell/runtime.h"
#include "shell/text.h"

namespace shell::secret {

namespace {

namespace fs = std::filesystem;

// The schema keeps a bare pointer to its name, so the string is static as well and is built first.
// The entry with a null name ends the attribute list, leaving "key" as the one attribute.
const SecretSchema* schema() {
  static const std::string name = std::string(kApplicationId) + ".Secret";
  static const SecretSchema s = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// Guards the two settings below and also the file store's read, change and write. Without it, two
// `set` calls could read the same object and the later write would lose the other's key.
std::mutex g_mutex;
// Decided on first use: the keyring, or (none answers) the file.
std::optional<bool> g_use_keyring;
std::optional<fs::path> g_file;

fs::path file_path() { return g_file ? *g_file : default_file_store(); }

std::expected<void, std::string> valid_key(const std::string& key) {
  if (key.empty() || key.size() > 256)
    return std::unexpected("A secret's key must have 1 to 256 characters.");
  // Going through unsigned char keeps bytes from 0x80 up out of the control range, so UTF-8 keys
  // pass. The length above is counted in bytes.
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f)
      return std::unexpected("A secret's key may not hold control characters.");
  return {};
}

// --- the file store: one JSON object, rewritten through a temporary file ---

std::expected<json, std::string> read_file() {
  auto text = shell::read_file(file_path().string());
  // A file that cannot be read counts as an empty store, which lets the first `set` work before
  // the file exists.
  if (!text) return json::object();
  json j = json::parse(*text, nullptr, false);
  // Parsing reports bad text as a discarded value instead of throwing. Stopping here keeps `set`
  // and `delete` from writing over a damaged file.
  if (j.is_discarded() || !j.is_object()) return std::unexpected("The secrets file is damaged.");
  return j;
}

// The new text is written and synced under another name, then renamed over the old file. A reader
// sees either the old content or the new, and a failed write leaves the old file in place.
std::expected<void, std::string> write_file(const json& j) {
  fs::path path = file_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  std::random_device rd;
  // The temporary file sits in the same folder because a rename cannot cross file systems.
  fs::path tmp = path.string() + ".tmp-" + std::to_string(rd());
  // O_EXCL refuses a name that already exists, and the mode applies from creation, so the text is
  // not readable by others even briefly.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("The secrets could not be saved.");
  std::string text = j.dump(2);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("The secrets could not be saved.");
  }
  return {};
}

// --- the keyring ---

bool keyring_answers() {
  if (g_use_keyring) return *g_use_keyring;
  GErr error;
  GRef<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  bool ok = service && !error;
  g_use_keyring = ok;
  return ok;
}

// `list` is handled first because it takes a prefix, not a key; the other operations share the key
// check below it.
std::expected<json, std::string> run(const std::string& op, const Args& args) {
  std::lock_guard lock(g_mutex);
  if (op == "list") {
    SHELL_TRY(prefix, args.text("prefix"));
    json keys = json::array();
    if (keyring_answers()) {
      GErr error;
      // An empty attribute table matches every item of the schema. The keyring matches attributes
      // by equality, so the prefix is compared here.
      GOwned<GHashTable, g_hash_table_unref> none(g_hash_table_new(g_str_hash, g_str_equal));
      GObjectList items(secret_password_searchv_sync(schema(), none.get(), SECRET_SEARCH_ALL,
                                                     nullptr, error.out()));
      if (error)
        return std::unexpected(std::string("The keyring could not be read: ") + error.message());
      for (GList* i = items.get(); i; i = i->next) {
        GOwned<GHashTable, g_hash_table_unref> attributes(
            secret_retrievable_get_attributes(SECRET_RETRIEVABLE(i->data)));
        // The text belongs to `attributes` and is copied into `keys` before the table is released.
        const char* key = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "key"));
        if (key && std::string_view(key).starts_with(prefix)) keys.push_back(key);
      }
    } else {
      SHELL_TRY(j, read_file());
      for (auto& [k, v] : j.items())
        if (std::string_view(k).starts_with(prefix)) keys.push_back(k);
    }
    return keys;
  }
  SHELL_TRY(key, args.text("key"));
  SHELL_CHECK(valid_key(key));

  if (op == "get") {
    if (keyring_answers()) {
      GErr error;
      gchar* value =
          secret_password_lookup_sync(schema(), nullptr, error.out(), "key", key.c_str(), nullptr);
      if (error)
        return std::unexpected(std::string("The keyring could not be read: ") + error.message());
      // Null without an error means that no such item exists, which is an answer and not a
      // failure.
      if (!value) return json(nullptr);
      std::string out = value;
      secret_password_free(value);
      return json(out);
    }
    SHELL_TRY(j, read_file());
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? *it : json(nullptr);
  }
  if (op == "set") {
    SHELL_TRY(value, args.text("value"));
    if (keyring_answers()) {
      GErr error;
      std::string label = "Tarnwick Studio: " + key;
      // Storing under a key that already exists updates that item, as the file store's assignment
      // does.
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, error.out(), "key", key.c_str(), nullptr);
      if (error)
        return std::unexpected(std::string("The keyring could not be written: ") + error.message());
      return json(nullptr);
    }
    SHELL_TRY(j, read_file());
    j[key] = value;
    SHELL_CHECK(write_file(j));
    return json(nullptr);
  }
  // delete
  if (keyring_answers()) {
    GErr error;
    // Whether an item was removed is not looked at, so deleting an unknown key succeeds, as it
    // does with the file.
    secret_password_clear_sync(schema(), nullptr, error.out(), "key", key.c_str(), nullptr);
    if (error)
      return std::unexpected(std::string("The keyring could not be written: ") + error.message());
    return json(nullptr);
  }
  SHELL_TRY(j, read_file());
  // Nothing was removed, so the file need not be rewritten.
  if (j.erase(key) == 0) return json(nullptr);
  SHELL_CHECK(write_file(j));
  return json(nullptr);
}

template <const char* Op>
void handler(Shell& shell, const Args& args, const FacilityCall&, FacilityAnswer answer) {
  // The keyring calls block until the service answers, so they leave the calling thread. `args`
  // and `answer` are copied because the work can outlast this call.
  shell.runtime().spawn_blocking([args, answer] { answer(run(Op, args)); });
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kGet[] = "get", kSet[] = "set", kDelete[] = "delete", kList[] = "list";

}  // namespace

fs::path default_file_store() {
  // Beside the log folder, which is the only part of this folder the pages
  // may read.
  return fs::path(app_folder(BaseFolder::state)) / "secrets.json";
}

void use_file_store(const fs::path& file) {
  std::lock_guard lock(g_mutex);
  g_file = file;
  g_use_keyring = false;
}

std::span<const Facility> facilities() {
  static const Facility table[] = {
      {"secret.get", handler<kGet>},
      {"secret.set", handler<kSet>},
      {"secret.delete", handler<kDelete>},
      {"secret.list", handler<kList>},
  };
  return table;
}

}  // namespace shell::secret
