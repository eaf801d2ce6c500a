/*
 * Shows tray icons by serving StatusNotifierItem objects on the D-Bus session bus. `create` fills
 * an `Icon` from the arguments, `publish` gives it a connection and a bus name of its own, and
 * each appearance of the watcher leads to `announce`. A tray host then reads the icon through
 * `on_get` and reports clicks through `on_method`, which passes them to the page's channel. The
 * setters change the shared `Icon` and, where a host can see the change, emit a signal. Bus
 * callbacks hold weak pointers, so they do not keep a removed icon alive.
 */
#include "shell/facilities/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "shell/app.h"
#include "shell/gobject.h"

namespace shell::tray {

namespace {

// Serves both as the watcher's bus name and as its interface name in the calls below.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// 4 shifted left by 20 bits is 4,194,304, counted in encoded bytes before decoding.
constexpr size_t kMaxImageBytes = 4u << 20;
constexpr int kMaxSide = 1024;

// GDBus checks incoming calls against this description, so `on_method` can unpack its arguments
// without testing their types. A property added here also needs a branch in `property`, or reading
// it ends in an error.
constexpr const char* kIntrospection = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// One tray icon with its bus state. The map owns it; operations borrow it through a shared pointer
// and bus callbacks through a weak one.
struct Icon {
  std::string id;
  std::string bus_name;  // org.kde.StatusNotifierItem-<pid>-<n>
  GRef<GDBusConnection> bus;
  // Handles that `unpublish` gives back; 0 means that the step was not reached.
  guint object = 0, watch = 0;
  Pixmap pixmap;
  bool has_pixmap = false;
  bool as_template = false;
  bool visible = true;
  bool menu_on_left_click = true;
  bool registered = false;  // a watcher took the announcement
  std::string tooltip, title;
  Channel action;
};

// The icons by id. Every operation and every bus callback runs on the main
// thread; the lock keeps the map sound should that ever change.
std::mutex g_lock;
std::map<std::string, std::shared_ptr<Icon>> g_icons;
// Goes into both the default id and the bus name, and is not reused, so an icon made after a
// removal gets a fresh bus name.
uint64_t g_next = 1;

// Returns a shared pointer, so the icon stays valid for the caller after the lock is released,
// even if it leaves the map meanwhile.
std::shared_ptr<Icon> find(const std::string& id) {
  std::lock_guard lock(g_lock);
  auto it = g_icons.find(id);
  return it == g_icons.end() ? nullptr : it->second;
}

GDBusInterfaceInfo* interface_info() {
  // Parsed on first use and kept for the life of the process, because registered objects refer to
  // it.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// Builds a list of no or one image, each as width, height and ARGB bytes. The builder has a
// complete type, so ending it empty is allowed.
GVariant* pixmaps(const Icon& icon) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (icon.has_pixmap) {
    // The bytes are copied, so a reply still being sent does not depend on a pixmap that a setter
    // may replace.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.pixmap.argb.data(),
                                               icon.pixmap.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", icon.pixmap.width, icon.pixmap.height, data);
  }
  return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Returns a new value for each read, or null for an unknown name, which `on_get` turns into a
// D-Bus error.
GVariant* property(const Icon& icon, std::string_view name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(icon.id.c_str());
  if (name == "Title") return g_variant_new_string(icon.title.c_str());
  if (name == "Status") return g_variant_new_string(icon.visible ? "Active" : "Passive");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(icon);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  // The four fields are icon name, icon image, title and description; the tooltip's text goes into
  // the title.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), icon.tooltip.c_str(), "");
  // False tells the host that the item is more than a menu, so a left click should arrive as
  // Activate.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // The type demands a valid object path, so an empty text would not do. No menu object is
  // registered at this one.
  if (name == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
  return nullptr;
}

// Sent to every listener on the bus. Apart from NewStatus the signals carry no value: a host reads
// the property again, so the icon must be changed before this call.
void emit(const Icon& icon, const char* signal, GVariant* params = nullptr) {
  if (!icon.bus) return;
  g_dbus_connection_emit_signal(icon.bus.get(), nullptr, kItemPath, kItemInterface, signal, params,
                                nullptr);
}

// The host gives a single point, so the rectangle starts there with size 0 by 0. It reports a
// finished click, hence one message with state "Up" and none for the press.
void click(const Icon& icon, const char* button, int x, int y) {
  icon.action.send(
      {{"type", "Click"},
       {"id", icon.id},
       {"button", button},
       {"buttonState", "Up"},
       {"position", {{"x", x}, {"y", y}}},
       {"rect", {{"position", {{"x", x}, {"y", y}}}, {"size", {{"width", 0}, {"height", 0}}}}}});
}

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  // `data` is the heap-held weak pointer made in `publish`. If the icon is gone, the call is still
  // answered but sends no click.
  auto icon = static_cast<std::weak_ptr<Icon>*>(data)->lock();
  std::string_view m(method);
  if (icon && (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu")) {
    int x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Activate is the left button, SecondaryActivate the middle one and ContextMenu the right one.
    click(*icon, m == "Activate" ? "Left" : m == "SecondaryActivate" ? "Middle" : "Right", x, y);
  }
  // Scroll and unhandled calls also end here with an empty reply; without one the caller would
  // wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                 GError** error, gpointer data) {
  auto icon = static_cast<std::weak_ptr<Icon>*>(data)->lock();
  GVariant* v = icon ? property(*icon, name) : nullptr;
  // GDBus requires the error to be set whenever null is returned.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return v;
}

// There is no setter, since the description above declares every property as read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_get, nullptr, {}};

// What the watch on the watcher's name carries along. It has its own copy of the bus name, so
// `announce` needs no living icon.
struct Announcement {
  std::weak_ptr<Icon> icon;
  std::string bus_name;
};

// Registers the icon with the watcher; the icon counts as registered once
// the watcher answers without an error.
void announce(GDBusConnection* bus, const Announcement& a) {
  // The call is asynchronous so that a slow watcher cannot hold up the caller; it is given 5
  // seconds. The icon may be removed meanwhile, so the callback gets its own weak pointer and
  // frees it when done.
  g_dbus_connection_call(
      bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", a.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Icon>> weak(static_cast<std::weak_ptr<Icon>*>(data));
        GOwned<GVariant, g_variant_unref> r(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        // A failed call gives a null result, so an error or a timeout leaves the icon
        // unregistered.
        if (auto icon = weak->lock()) icon->registered = r != nullptr;
      },
      new std::weak_ptr<Icon>(a.icon));
}

// Puts the icon on the bus: its own connection, its own name, the item
// object, and an announcement to every watcher that appears.
std::expected<void, std::string> publish(const std::shared_ptr<Icon>& icon, uint64_t number) {
  GErr error;
  GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (error)
    return std::unexpected(std::string("No session bus for the tray icon: ") + error.message());
  // A connection per icon is needed because every item is served at the same object path, and one
  // connection cannot register the same interface there twice. The message-bus flag makes GDBus do
  // the opening handshake with the bus.
  icon->bus = GRef<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!icon->bus)
    return std::unexpected(std::string("No session bus for the tray icon: ") + error.message());
  // Process 4242 and number 3 give "org.kde.StatusNotifierItem-4242-3".
  icon->bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(number);
  // The object is registered before the name is requested and announced, so a host that follows
  // the name finds it there. The registration owns the weak pointer and deletes it through the
  // function that follows.
  icon->object = g_dbus_connection_register_object(
      icon->bus.get(), kItemPath, interface_info(), &kVTable, new std::weak_ptr<Icon>(icon),
      [](gpointer p) { delete static_cast<std::weak_ptr<Icon>*>(p); }, error.out());
  if (!icon->object)
    return std::unexpected(std::string("The tray icon could not be made: ") + error.message());
  GOwned<GVariant, g_variant_unref> r(g_dbus_connection_call_sync(
      icon->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", icon->bus_name.c_str(), 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!r)
    return std::unexpected(std::string("The tray icon could not be made: ") + error.message());
  // The first handler also runs if the watcher is already present, so this makes the first
  // announcement too. When a watcher comes back after a restart, the icon is announced again.
  icon->watch = g_bus_watch_name_on_connection(
      icon->bus.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* bus, const char*, const char*, gpointer data) {
        announce(bus, *static_cast<const Announcement*>(data));
      },
      [](GDBusConnection*, const char*, gpointer data) {
        // With the watcher gone, `is_hosted` can answer no without a bus call.
        if (auto held = static_cast<const Announcement*>(data)->icon.lock())
          held->registered = false;
      },
      new Announcement{icon, icon->bus_name},
      [](gpointer p) { delete static_cast<Announcement*>(p); });
  return {};
}

// Also undoes a publication that stopped halfway: handles still at 0 are skipped, and an icon
// without a connection is left alone. Clearing `bus` at the end makes a second call do nothing and
// silences `emit`.
void unpublish(Icon& icon) {
  if (!icon.bus) return;
  if (icon.watch) g_bus_unwatch_name(icon.watch);
  if (icon.object) g_dbus_connection_unregister_object(icon.bus.get(), icon.object);
  // Closing the connection also makes the bus drop the icon's name, so the name is not released
  // separately.
  g_dbus_connection_close_sync(icon.bus.get(), nullptr, nullptr);
  icon.bus = GRef<GDBusConnection>();
}

// --- arguments -----------------------------------------------------------------

std::expected<std::shared_ptr<Icon>, std::string> icon_of(const Args& args) {
  SHELL_TRY(id, args.text("id"));
  auto icon = find(id);
  if (!icon) return std::unexpected("There is no tray icon " + id + ".");
  return icon;
}

// Sets the icon's image from `icon` (bytes, or null for none).
std::expected<void, std::string> set_image(Icon& icon, const json& raw, std::string_view key) {
  auto it = raw.find(key);
  // A missing key and null both remove the image.
  if (it == raw.end() || it->is_null()) {
    icon.has_pixmap = false;
    return {};
  }
  // Both steps can fail, and the icon is changed after them, so a bad image leaves the old one in
  // place.
  SHELL_TRY(bytes, bytes_of(*it, key));
  SHELL_TRY(pixmap, pixmap_of(bytes));
  icon.pixmap = std::move(pixmap);
  icon.has_pixmap = true;
  return {};
}

// Absent, null and empty text all come out as empty. This is why `create` treats an empty id as
// none, and why a setter called without a value clears the text.
std::expected<std::string, std::string> opt_string(const json& raw, const char* key,
                                                   const Args& args) {
  auto it = raw.find(key);
  if (it == raw.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(args.error(key, "a string or null"));
  return it->get<std::string>();
}

// The fallback stands in for an absent or null value; a value of another type is an error and does
// not fall back.
std::expected<bool, std::string> opt_bool(const json& raw, const char* key, bool fallback,
                                          const Args& args) {
  auto it = raw.find(key);
  if (it == raw.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return std::unexpected(args.error(key, "a boolean"));
  return it->get<bool>();
}

// --- operations ------------------------------------------------------------------

// {id?, icon?, iconAsTemplate?, tooltip?, title?, menuOnLeftClick?, action?}
// → the icon's id.
Result create(Shell&, const Args& args, const FacilityCall&) {
  const json& raw = args.raw();
  auto icon = std::make_shared<Icon>();
  uint64_t number;
  {
    std::lock_guard lock(g_lock);
    // Taken before the arguments are checked, so a failed call uses up a number and leaves a gap.
    number = g_next++;
  }
  SHELL_TRY(id, opt_string(raw, "id", args));
  // The second call of the process, made without an id, gets "tray-2".
  icon->id = id.empty() ? "tray-" + std::to_string(number) : id;
  // This check and the insertion further down take the lock separately, so they rely on operations
  // not running at the same time.
  if (find(icon->id)) return std::unexpected("A tray icon " + icon->id + " already exists.");
  SHELL_CHECK(set_image(*icon, raw, "icon"));
  SHELL_TRY(tooltip, opt_string(raw, "tooltip", args));
  icon->tooltip = tooltip;
  SHELL_TRY(title, opt_string(raw, "title", args));
  icon->title = title;
  SHELL_TRY(as_template, opt_bool(raw, "iconAsTemplate", false, args));
  icon->as_template = as_template;
  SHELL_TRY(left, opt_bool(raw, "menuOnLeftClick", true, args));
  icon->menu_on_left_click = left;
  if (raw.contains("action") && !raw["action"].is_null()) {
    SHELL_TRY(action, args.channel("action"));
    icon->action = action;
  }
  // Publishing comes after all argument checks, so bad arguments leave nothing on the bus. It can
  // fail halfway, hence the cleanup, and the icon enters the map after success, so a failed one
  // cannot be found by its id.
  if (auto r = publish(icon, number); !r) {
    unpublish(*icon);
    return std::unexpected(r.error());
  }
  {
    std::lock_guard lock(g_lock);
    g_icons[icon->id] = icon;
  }
  return json(icon->id);
}

Result get_by_id(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(id, args.text("id"));
  // An unknown id gives null and not an error, so a page can use this to ask whether an icon
  // exists.
  return find(id) ? json(id) : json(nullptr);
}

// {id} → whether a tray host shows the icon: a watcher took its
// announcement and says a host is registered. Any failure counts as no host.
std::expected<void, std::string> is_hosted(Shell&, const Args& args, const FacilityCall&,
                                           const FacilityAnswer& answer) {
  SHELL_TRY(icon, icon_of(args));
  // Without a registration there is nothing to ask, so the answer is given at once.
  if (!icon->registered || !icon->bus) {
    answer(json(false));
    return {};
  }
  // Asks the watcher for one property and waits at most 2 seconds for it, without blocking.
  g_dbus_connection_call(
      icon->bus.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy of the answer made below; the copy is needed because the
        // original is held by reference and this runs after the function has returned.
        std::unique_ptr<FacilityAnswer> reply(static_cast<FacilityAnswer*>(data));
        GOwned<GVariant, g_variant_unref> r(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        bool hosted = false;
        if (r) {
          GVariant* inner = nullptr;
          // The reply wraps the value in a variant, and unpacking gives a new reference that `v`
          // releases. The type is tested because a variant can hold anything, and reading another
          // type as a boolean is an error.
          g_variant_get(r.get(), "(v)", &inner);
          GOwned<GVariant, g_variant_unref> v(inner);
          if (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN))
            hosted = g_variant_get_boolean(v.get());
        }
        (*reply)(json(hosted));
      },
      new FacilityAnswer(answer));
  return {};
}

// The icon leaves the map first, so it cannot be looked up while it is taken down. The local
// shared pointer keeps it alive until `unpublish` is done.
Result remove_by_id(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  {
    std::lock_guard lock(g_lock);
    g_icons.erase(icon->id);
  }
  unpublish(*icon);
  return json(nullptr);
}

// The signal follows a successful change, including the removal of the image by null.
Result set_icon(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  SHELL_CHECK(set_image(*icon, args.raw(), "icon"));
  emit(*icon, "NewIcon");
  return json(nullptr);
}

Result set_icon_with_as_template(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  // The flag is read before the image is touched and stored after the image is accepted, so an
  // error in either leaves both as they were.
  SHELL_TRY(as_template, opt_bool(args.raw(), "asTemplate", false, args));
  SHELL_CHECK(set_image(*icon, args.raw(), "icon"));
  icon->as_template = as_template;
  emit(*icon, "NewIcon");
  return json(nullptr);
}

// Template images are a macOS idea: the flag is kept and changes nothing here.
Result set_icon_as_template(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  SHELL_TRY(as_template, args.boolean("asTemplate"));
  icon->as_template = as_template;
  return json(nullptr);
}

Result set_tooltip(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  SHELL_TRY(tooltip, opt_string(args.raw(), "tooltip", args));
  icon->tooltip = tooltip;
  emit(*icon, "NewToolTip");
  return json(nullptr);
}

Result set_title(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  SHELL_TRY(title, opt_string(args.raw(), "title", args));
  icon->title = title;
  emit(*icon, "NewTitle");
  return json(nullptr);
}

Result set_visible(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  SHELL_TRY(visible, args.boolean("visible"));
  // A hidden icon stays on the bus and registered; just its status changes. The signal carries the
  // same text that `property` gives for Status, so the two must be kept in step.
  icon->visible = visible;
  emit(*icon, "NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
  return json(nullptr);
}

Result set_show_menu_on_left_click(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(icon, icon_of(args));
  SHELL_TRY(on_left, args.boolean("onLeft"));
  icon->menu_on_left_click = on_left;
  return json(nullptr);
}

// Images go over the bus as pixmaps; no temporary files are written.
Result set_temp_dir_path(Shell&, const Args& args, const FacilityCall&) {
  // The id is still checked, so an unknown icon is an error here as well; the path itself is not
  // read.
  SHELL_CHECK(icon_of(args));
  return json(nullptr);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> bytes_of(const json& value, std::string_view key) {
  std::string what =
      "`" + std::string(key) + "` must be the image's bytes, a list of numbers 0 to 255.";
  if (!value.is_array()) return std::unexpected(what);
  // Tested before anything is reserved or copied, so an oversized list costs no further memory
  // here.
  if (value.size() > kMaxImageBytes) return std::unexpected("The image is larger than 4 MB.");
  std::vector<uint8_t> out;
  out.reserve(value.size());
  for (const json& b : value) {
    // Fractions such as 1.0 are refused because they are not stored as integers.
    if (!b.is_number_unsigned() && !b.is_number_integer()) return std::unexpected(what);
    int64_t n = b.get<int64_t>();
    // Unsigned numbers too big for int64_t turn negative in the conversion and are caught by the
    // first test.
    if (n < 0 || n > 255) return std::unexpected(what);
    out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

// Decodes an encoded image from memory into rows of 4-byte ARGB pixels, top row first. The size is
// tested twice, once as declared and once as decoded.
std::expected<Pixmap, std::string> pixmap_of(std::span<const uint8_t> image) {
  if (image.empty()) return std::unexpected("The image is empty.");
  const std::string too_large = "The image is larger than 1024 x 1024 pixels.";
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // The size the image declares comes before its pixels: one that is too
  // large stops the loader there (a size of 0 x 0, as gdk-pixbuf's own
  // reading of an image's size does), so no pixel is decoded; PNG, JPEG and
  // GIF stop so.
  bool declared_too_large = false;
  // The plus sign turns the lambda into a plain function pointer, which the callback cast needs.
  // The flag it writes to lives on this stack frame, as the loader does.
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     // A side of exactly 1024 is accepted; 1025 in either direction is not.
                     if (w <= kMaxSide && h <= kMaxSide) return;
                     *static_cast<bool*>(data) = true;
                     gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &declared_too_large);
  // Two errors, because GLib does not allow one to be set over another. If writing fails, the
  // error from closing goes into `closing` and the first message is kept.
  GErr error, closing;
  bool read = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), error.out());
  // Closed whatever happened (the loader insists), its error kept when the
  // write had none.
  read = gdk_pixbuf_loader_close(loader.get(), read ? error.out() : closing.out()) && read;
  // Comes before the test of `read`, since stopping the loader can make reading fail too and the
  // page would then get the less useful message.
  if (declared_too_large) return std::unexpected(too_large);
  if (!read) return std::unexpected(std::string("The image could not be read: ") + error.message());
  // The pixbuf belongs to the loader, so its pixels are copied out before this function ends.
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pix) return std::unexpected("The image could not be read.");
  int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  // Covers an image whose decoded size differs from the one announced, or for which none was
  // announced.
  if (w > kMaxSide || h > kMaxSide) return std::unexpected(too_large);
  int channels = gdk_pixbuf_get_n_channels(pix);
  bool alpha = gdk_pixbuf_get_has_alpha(pix);
  // Rows may be padded, so the next row starts at the stride and not at width times channels.
  // Three RGB pixels take 9 bytes, while their row may take 12.
  int stride = gdk_pixbuf_get_rowstride(pix);
  const guint8* px = gdk_pixbuf_read_pixels(pix);
  Pixmap out{w, h, {}};
  // The cast comes first so that the product is computed as size_t. The largest image needs 1024 x
  // 1024 x 4 = 4,194,304 bytes.
  out.argb.reserve(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guint8* p = px + y * stride + x * channels;
      // The source order is red, green, blue and perhaps alpha, while the tray wants alpha first:
      // 10, 20, 30, 40 becomes 40, 10, 20, 30. Without an alpha channel the pixel is fully opaque.
      // Pushing single bytes gives the same order on any machine.
      out.argb.push_back(alpha ? p[3] : 255);
      out.argb.push_back(p[0]);
      out.argb.push_back(p[1]);
      out.argb.push_back(p[2]);
    }
  }
  return out;
}

std::span<const Facility> facilities() {
  // Static because the returned span points into it. `is_hosted` is wrapped differently from the
  // rest since it takes the answer itself and may call it after returning.
  static const std::vector<Facility> table = {
      {"tray.new", quick(create)},
      {"tray.get_by_id", quick(get_by_id)},
      {"tray.remove_by_id", quick(remove_by_id)},
      {"tray.is_hosted", later(is_hosted)},
      {"tray.set_icon", quick(set_icon)},
      {"tray.set_menu", quick(not_available)},
      {"tray.set_tooltip", quick(set_tooltip)},
      {"tray.set_title", quick(set_title)},
      {"tray.set_visible", quick(set_visible)},
      {"tray.set_temp_dir_path", quick(set_temp_dir_path)},
      {"tray.set_icon_as_template", quick(set_icon_as_template)},
      {"tray.set_icon_with_as_template", quick(set_icon_with_as_template)},
      {"tray.set_show_menu_on_left_click", quick(set_show_menu_on_left_click)},
  };
  return table;
}

}  // namespace shell::tray
