// The reference for the desktop figures: the smallest WebKitGTK program that shows a page
// in a window. Same title and size as the board window; closing hides it, as varko does.
// --no-gpu turns hardware acceleration off, as the program's shell does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Varko");
  gtk_window_set_default_size(GTK_WINDOW(window), 920, 660);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  GtkWidget* view = webkit_web_view_new();
  if (argc > 1 && std::strcmp(argv[1], "--no-gpu") == 0) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><body style='background:#06070a;color:#eee;font:16px sans-serif'>"
                            "<h1>Hello</h1><p>A WebKitGTK window.</p></body>",
                            "about:blank");
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
