// The desktop shell: the application (single instance over the session bus),
// its windows by label, their web views, the own-page scheme, the command
// bridge and its events and channels.
//
// A narrow interface: the program installs hooks and asks for windows by
// label; everything GTK and WebKit stays behind it. All window operations run
// on the main thread (`run_on_main` from elsewhere; commands that need
// windows are quick commands, which run there).
//
// The shell is made of: app.cc (the application's life), view.cc (a window
// and its web view), bridge.cc (the command bridge, events, channels) and
// own_scheme.cc (the own pages), with their state in shell_impl.h.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"

extern "C" {
typedef struct _GtkWidget GtkWidget;
}

namespace shell {

class Runtime;
struct AppContext;

// The scheme and host under which the own pages are served.
inline constexpr const char* kOwnScheme = "tarnwick";
inline constexpr const char* kOwnOrigin = "tarnwick://localhost";

struct RunEvent {
  enum class Kind { reopen, exit };
  Kind kind;
  bool has_visible_windows = false;  // reopen only
};

enum class WindowEvent { close_requested, destroyed };

// One page call, after the bridge has checked who made it.
struct PageCall {
  std::string name;
  json args;
  CallContext context;
  Args::ChannelFactory channels;
  std::function<void(Result)> answer;  // call once, from any thread
};

struct Hooks {
  // A second launch of the program (its arguments and working folder).
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_instance;
  // Start-up, once the application is ready; an error ends the start.
  std::function<std::expected<void, std::string>()> setup;
  // A page of web view `label` starts loading, and again once it is
  // committed (the old page's last calls come in between).
  std::function<void(const std::string& label)> page_load_started;
  std::function<void(const std::string& label, WindowEvent event)> window_event;
  // A call of a bare command name; answers false when the name is unknown.
  std::function<bool(PageCall& call)> command;
  std::function<void(const RunEvent& event)> run_event;
};

// Options of a window with a remote page (chat, sign-in).
struct RemoteWindowOptions {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool visible = false;
  bool ephemeral = false;  // a private store that keeps nothing
  // Answers whether the page may navigate to an address.
  std::function<bool(const std::string& url)> navigation_filter;
  // Called with the address of a window the page asks to open (it is never
  // opened inside the application).
  std::function<void(const std::string& url)> on_new_window;
  // Called on window events; answers true to cancel a close request.
  std::function<bool(WindowEvent event)> on_event;
};

class Shell {
 public:
  struct Options {
    bool automation = false;  // accept WebDriver sessions
  };

  Shell(std::shared_ptr<const AppContext> context, Runtime& runtime, Hooks hooks, Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the application ends; answers the exit status.
  int run(int argc, char** argv);

  // --- window operations (main thread) ---
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  std::expected<void, std::string> show(const std::string& label);
  std::expected<void, std::string> hide(const std::string& label);
  std::expected<void, std::string> focus(const std::string& label);
  std::expected<void, std::string> unminimise(const std::string& label);
  std::expected<bool, std::string> is_visible(const std::string& label) const;
  std::expected<bool, std::string> is_focused(const std::string& label) const;
  std::expected<void, std::string> close(const std::string& label);    // as the user would
  std::expected<void, std::string> destroy(const std::string& label);  // no close request
  std::expected<void, std::string> create_remote_window(RemoteWindowOptions options);
  // Geometry, for placing secondary windows: the work area of the monitor
  // that shows window `label` (or the primary monitor as seen from it), and
  // the window's outer and inner sizes, all in physical pixels.
  struct WorkArea {
    int32_t x, y;
    uint32_t w, h;
    double scale;
  };
  struct Sizes {
    double outer_w, outer_h, inner_w, inner_h;
  };
  std::optional<WorkArea> monitor_work_area(const std::string& label) const;
  std::optional<WorkArea> primary_work_area(const std::string& label) const;
  std::optional<Sizes> window_sizes(const std::string& label) const;
  std::expected<void, std::string> set_inner_size(const std::string& label, double w, double h);
  std::expected<void, std::string> set_outer_position(const std::string& label, int32_t x,
                                                      int32_t y);

  // The window's toplevel widget, for the window facility's other operations.
  GtkWidget* native_window(const std::string& label) const;
  // Begins a move of the window with the pointer, from the last mouse press
  // in its web view (a drag region's mousedown).
  std::expected<void, std::string> start_dragging(const std::string& label);

  // --- the process (main thread) ---
  // Ends the event loop through the normal exit path (exit hooks run); the
  // program exits with `code`.
  void quit(int code);
  // As `quit(0)`, then starts the program again with the same arguments once
  // this instance has given up the single-instance name.
  void restart();
  // The deep-link addresses the program was started with (empty if none).
  std::vector<std::string> launch_addresses() const;

  // Emits a global event to every own page that listens (any thread).
  void emit(const std::string& event, const json& payload);
  // Emits to the own pages of one window only (any thread).
  void emit_to(const std::string& label, const std::string& event, const json& payload);

  // Global event listeners of a web view's current page (main thread); a
  // page holds at most a fixed number of them at once.
  std::expected<uint64_t, std::string> add_listener(uint64_t view_id, const std::string& event,
                                                    Channel channel);
  void remove_listener(uint64_t view_id, const std::string& event, uint64_t id);

  const AppContext& context() const;
  Runtime& runtime();

  // The one shell of the process (set while it runs), for commands.
  static Shell* current();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
