// Draws a status-bar item's menu the way a panel host does, for screenshots: reads the
// exported com.canonical.dbusmenu layout over the session bus and pops up the same
// entries (labels, greyed entries, separators, submenus, shortcuts) as a GTK menu.
//
//   varko-menu-picture BUS_NAME MENU_PATH [SUBMENU_LABEL]
//
// With SUBMENU_LABEL, that entry's submenu is opened too. Prints "shown" once the menu
// is up and runs until killed. The look follows GTK_THEME.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string submenuLabel;
GtkWidget* toOpen = nullptr;

void addShortcut(GtkWidget* item, GVariant* props) {
  GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"));
  if (!shortcut) return;
  if (g_variant_n_children(shortcut) > 0) {
    GVariant* keys = g_variant_get_child_value(shortcut, 0);
    guint key = 0;
    int mods = 0;
    for (gsize i = 0; i < g_variant_n_children(keys); ++i) {
      const char* part = nullptr;
      g_variant_get_child(keys, i, "&s", &part);
      if (!strcmp(part, "Control")) mods |= GDK_CONTROL_MASK;
      else if (!strcmp(part, "Alt")) mods |= GDK_MOD1_MASK;
      else if (!strcmp(part, "Shift")) mods |= GDK_SHIFT_MASK;
      else if (!strcmp(part, "Super")) mods |= GDK_SUPER_MASK;
      else key = gdk_keyval_from_name(part);
    }
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, GdkModifierType(mods));
    g_variant_unref(keys);
  }
  g_variant_unref(shortcut);
}

void build(GtkMenuShell* shell, GVariant* children) {
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* node = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* kids = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &kids);
    const char* type = nullptr;
    const char* label = "";
    gboolean enabled = TRUE, visible = TRUE;
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "enabled", "b", &enabled);
    g_variant_lookup(props, "visible", "b", &visible);
    GtkWidget* item;
    if (type && !strcmp(type, "separator")) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_mnemonic(label);  // dbusmenu labels carry mnemonics
      gtk_widget_set_sensitive(item, enabled);
      addShortcut(item, props);
      if (g_variant_n_children(kids) > 0) {
        GtkWidget* sub = gtk_menu_new();
        build(GTK_MENU_SHELL(sub), kids);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        if (submenuLabel == label) toOpen = item;
      }
    }
    if (visible) gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
    g_variant_unref(props);
    g_variant_unref(kids);
    g_variant_unref(node);
    g_variant_unref(boxed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: varko-menu-picture BUS_NAME MENU_PATH [SUBMENU_LABEL]\n");
    return 2;
  }
  if (argc > 3) submenuLabel = argv[3];
  gtk_init(&argc, &argv);
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, argv[1], argv[2], "com.canonical.dbusmenu", "GetLayout",
                                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, &err);
  if (!reply) {
    std::fprintf(stderr, "GetLayout: %s\n", err->message);
    return 1;
  }
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  GtkWidget* menu = gtk_menu_new();
  build(GTK_MENU_SHELL(menu), children);

  // A small window at the top left stands in for the panel the menu drops from.
  GtkWidget* anchor = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(anchor), 20, 20);
  gtk_window_set_default_size(GTK_WINDOW(anchor), 1, 1);
  gtk_widget_show_all(anchor);
  g_timeout_add(300, [](gpointer data) -> gboolean {
    auto** w = static_cast<GtkWidget**>(data);
    gtk_menu_popup_at_widget(GTK_MENU(w[0]), w[1], GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    if (toOpen) gtk_menu_shell_select_item(GTK_MENU_SHELL(w[0]), toOpen);
    g_timeout_add(500, [](gpointer) -> gboolean {
      std::printf("shown\n");
      std::fflush(stdout);
      return G_SOURCE_REMOVE;
    }, nullptr);
    return G_SOURCE_REMOVE;
  }, new GtkWidget*[2]{menu, anchor});
  gtk_main();
  return 0;
}
