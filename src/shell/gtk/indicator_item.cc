#include "shell/gtk/indicator_item.h"

#include <glib/gstdio.h>

namespace varko::shell::gtk {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

bool watcherPresent(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The indicator's id ends up in a D-Bus object path: letters, digits and '_' only.
std::string indicatorId(const std::string& appId) {
  std::string id = appId;
  for (char& c : id) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return id;
}

struct Click {
  GtkApplication* app;
  std::string action;
  std::function<void()> fn;
};

void onItemActivate(GtkMenuItem*, gpointer data) {
  auto* click = static_cast<Click*>(data);
  if (!click->action.empty()) {
    if (g_action_group_has_action(G_ACTION_GROUP(click->app), click->action.c_str())) {
      g_action_group_activate_action(G_ACTION_GROUP(click->app), click->action.c_str(), nullptr);
    }
  } else if (click->fn) {
    click->fn();
  }
}

void freeClick(gpointer data, GClosure*) { delete static_cast<Click*>(data); }

bool gtkAccelerator(const Accelerator& acc, guint& key, GdkModifierType& mods) {
  key = acc.key.size() == 1 ? gdk_unicode_to_keyval(static_cast<guchar>(acc.key[0]))
                            : gdk_keyval_from_name(acc.key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) {
    // Names like "f5" are "F5" to GDK.
    std::string upper = acc.key;
    upper[0] = g_ascii_toupper(upper[0]);
    key = gdk_keyval_from_name(upper.c_str());
  }
  if (key == GDK_KEY_VoidSymbol || key == 0) return false;
  int m = 0;
  if (acc.primary || acc.control) m |= GDK_CONTROL_MASK;
  if (acc.alt) m |= GDK_MOD1_MASK;
  if (acc.shift) m |= GDK_SHIFT_MASK;
  if (acc.super) m |= GDK_SUPER_MASK;
  mods = static_cast<GdkModifierType>(m);
  return true;
}

}  // namespace

IndicatorItem::IndicatorItem(GtkApplication* app, const std::string& appId, const LogSink& log)
    : app_(app) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
  // Without a bus the application has already said so; without a watcher the item is
  // exported but nothing shows it.
  if (bus && !watcherPresent(bus) && log) {
    log(LogLevel::warn, "status-bar item hidden",
        "no status-bar host (org.kde.StatusNotifierWatcher) on the session bus");
  }

  char* dir = g_dir_make_tmp("varko-status-XXXXXX", nullptr);
  if (dir) {
    iconDir_ = dir;
    g_free(dir);
  }
  std::string id = indicatorId(appId);
  indicator_ = app_indicator_new_with_path(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           iconDir_.empty() ? nullptr : iconDir_.c_str());
  accels_ = gtk_accel_group_new();
  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  gtk_menu_set_accel_group(menu_, accels_);
  app_indicator_set_menu(indicator_, menu_);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

IndicatorItem::~IndicatorItem() {
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  gtk_widget_destroy(GTK_WIDGET(menu_));
  g_object_unref(menu_);
  g_object_unref(accels_);
  if (!iconFile_.empty()) g_unlink(iconFile_.c_str());
  if (!iconDir_.empty()) g_rmdir(iconDir_.c_str());
}

void IndicatorItem::setTemplateImage(std::string_view png) {
  if (iconDir_.empty()) return;
  // A new file name per image, so that hosts caching by name reload it.
  std::string name = "varko-status-" + std::to_string(++iconVersion_) + "-symbolic";
  std::string file = iconDir_ + "/" + name + ".png";
  if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr)) return;
  app_indicator_set_icon_full(indicator_, name.c_str(), "Varko");
  if (!iconFile_.empty()) g_unlink(iconFile_.c_str());
  iconFile_ = file;
}

void IndicatorItem::setLabel(std::string_view label) {
  std::string text(label);
  app_indicator_set_label(indicator_, text.c_str(), text.c_str());
}

void IndicatorItem::setTooltip(std::string_view tooltip) {
  std::string text(tooltip);
  app_indicator_set_title(indicator_, text.c_str());
}

void IndicatorItem::setMenu(std::vector<MenuEntry> entries) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  fillMenu(menu_, entries);
}

void IndicatorItem::fillMenu(GtkMenu* menu, std::vector<MenuEntry>& entries) {
  for (auto& entry : entries) {
    GtkWidget* item;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
      if (auto acc = parseAccelerator(entry.accelerator)) {
        guint key = 0;
        GdkModifierType mods{};
        if (gtkAccelerator(*acc, key, mods)) {
          gtk_widget_add_accelerator(item, "activate", accels_, key, mods, GTK_ACCEL_VISIBLE);
          if (!entry.action.empty()) {
            // The same keys work in the application's windows.
            char* name = gtk_accelerator_name(key, mods);
            const char* accels[] = {name, nullptr};
            std::string detailed = "app." + entry.action;
            gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
            g_free(name);
          }
        }
      }
      if (!entry.submenu.empty()) {
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accels_);
        fillMenu(GTK_MENU(sub), entry.submenu);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      } else {
        auto* click = new Click{app_, entry.action, std::move(entry.onClick)};
        g_signal_connect_data(item, "activate", G_CALLBACK(onItemActivate), click, freeClick,
                              GConnectFlags(0));
      }
      gtk_widget_set_sensitive(item, entry.enabled);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
}

}  // namespace varko::shell::gtk
