// The running shell's state, shared by the files that make it up: the
// application's life (app.cc), the windows and their web views (view.cc),
// the command bridge (bridge.cc) and the own-page scheme (own_scheme.cc).
// Nothing outside shell/ includes it; everything in it belongs to the main
// thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/gobject.h"
#include "shell/outbox.h"

namespace shell {

// One window with its web view.
struct View {
  uint64_t id = 0;
  std::string label;
  GtkWidget* window = nullptr;        // owned by GTK until it is destroyed
  WebKitWebView* web_view = nullptr;  // the window's child
  bool own = false;                   // shows the application's own pages and has the bridge
  uint64_t generation = 1;            // counts the page loads
  RemoteWindowOptions remote;
  // The last mouse press in the web view, for a drag from a drag region.
  unsigned press_button = 0;
  uint32_t press_time = 0;
};

// One global event listener of a page.
struct Listener {
  uint64_t view, generation, id;
  std::string event;
  Channel channel;
};

struct Shell::Impl {
  Impl(Shell* s, std::shared_ptr<const AppContext> c, Runtime& r, Hooks h, Options o);

  Shell* self;
  std::shared_ptr<const AppContext> ctx;
  Runtime& runtime;
  Hooks hooks;
  Options options;
  std::string secret;  // the page interface's per-run secret

  GtkApplication* app = nullptr;  // while the event loop runs
  GRef<WebKitWebContext> web_context;
  std::map<uint64_t, std::unique_ptr<View>> views;
  uint64_t next_view = 1;
  std::vector<Listener> listeners;
  uint64_t next_listener = 1;
  int launches = 0;
  int exit_status = 0;
  bool restart_requested = false;
  std::vector<std::string> arguments;         // the program's own, for a restart
  std::vector<std::string> launch_addresses;  // deep links the program started with

  View* find(const std::string& label) const;
  View* find(uint64_t id) const;
  uint64_t generation_of(uint64_t id) const;

  // view.cc
  View* create_main_window();
  // bridge.cc
  void emit_on_main(const std::string* only_label, const std::string& event, const json& payload);
  // app.cc
  void setup_context();
  void relaunch();
};

// The running shell's state (set while a Shell exists), for the callbacks
// that GLib calls without it. Main thread only.
Shell::Impl* running();

// The page outbox. It lives for the whole process: reader threads may still
// hold channels while the shell shuts down.
Outbox& outbox();

}  // namespace shell
