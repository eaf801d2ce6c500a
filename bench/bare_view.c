/*
 * The floor of the program's start and memory on this machine: a GTK window
 * holding one WebKitGTK web view, set up as the program sets up its main
 * window (1200 x 660, drawing without compositing where there is no GPU's
 * render node), loading a one-paragraph page from a custom scheme. The page
 * reports the time of its first animation frame and the time its load
 * started (milliseconds since the epoch) through a script message handler;
 * the program prints them as
 *
 *   painted <epoch ms> <page load's start, epoch ms>
 *
 * and then stays at rest until it is ended, so that a benchmark can read
 * the memory of its processes. Started by bench/start.bench.mjs beside the
 * program, in the same rig.
 */
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body><p>One paragraph of text, the whole of this page.</p><script>"
    "requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage("
    "`${performance.timeOrigin + performance.now()} ${performance.timeOrigin}`));"
    "</script></body></html>";

static gboolean has_render_node(void) {
  DIR* dir = opendir("/dev/dri");
  gboolean any = FALSE;
  if (!dir) return FALSE;
  for (struct dirent* e = readdir(dir); e && !any; e = readdir(dir))
    any = g_str_has_prefix(e->d_name, "renderD");
  closedir(dir);
  return any;
}

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* body = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  webkit_uri_scheme_request_finish(request, body, sizeof page - 1, "text/html");
  g_object_unref(body);
}

static void on_painted(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                       gpointer data) {
  (void)content;
  (void)data;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  printf("painted %s\n", text);
  fflush(stdout);
  g_free(text);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "painted");

  WebKitSettings* settings = webkit_settings_new();
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 660);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
