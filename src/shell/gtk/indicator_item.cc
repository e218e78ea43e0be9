#include "shell/gtk/indicator_item.h"

#include "shell/gtk/activation.h"
#include "shell/status_icons.h"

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

// Hosts that follow KDE's extension of the protocol hand over an XDG activation token just
// before the click. Ayatana does not know the method, so it is answered here, on GDBus's
// worker thread, before Ayatana's handler would refuse it.
GDBusMessage* takeActivationToken(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "ProvideXdgActivationToken") != 0) {
    return message;
  }
  GVariant* body = g_dbus_message_get_body(message);
  GDBusMessage* reply;
  if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const char* token = nullptr;
    g_variant_get(body, "(&s)", &token);
    noteActivationToken(token);
    reply = g_dbus_message_new_method_reply(message);
  } else {
    reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.InvalidArgs",
                                                    "expected one string");
  }
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

using OpeningHandler = std::weak_ptr<std::function<void()>>;

// Whether a call to the menu's exporter says the host is about to show the menu: hosts
// built on libdbusmenu and KDE's ask AboutToShow(Group) first, GNOME's extension sends
// the "opened" event.
bool saysMenuOpening(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "com.canonical.dbusmenu") != 0) {
    return false;
  }
  const char* member = g_dbus_message_get_member(message);
  if (g_strcmp0(member, "AboutToShow") == 0 || g_strcmp0(member, "AboutToShowGroup") == 0) return true;
  GVariant* body = g_dbus_message_get_body(message);
  if (g_strcmp0(member, "Event") != 0 || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(isvu)"))) return false;
  const char* event = nullptr;
  g_variant_get_child(body, 1, "&s", &event);
  return g_strcmp0(event, "opened") == 0;
}

gboolean runOpeningHandler(gpointer data) {
  if (auto handler = static_cast<OpeningHandler*>(data)->lock(); handler && *handler) (*handler)();
  return G_SOURCE_REMOVE;
}

void freeOpeningHandler(gpointer data) { delete static_cast<OpeningHandler*>(data); }

// On GDBus's worker thread: the handler runs on the main thread, if the item still exists.
// The call itself goes on to the exporter.
GDBusMessage* noteMenuOpening(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (incoming && saysMenuOpening(message)) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runOpeningHandler,
                               new OpeningHandler(*static_cast<OpeningHandler*>(data)), freeOpeningHandler);
  }
  return message;
}

// A menu click arrives as a dbusmenu event with the host's timestamp; GTK's menu item
// sees no event of its own. The hook runs before the item's handlers.
gboolean noteMenuEventTime(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count >= 2 && G_VALUE_HOLDS_UINT(&params[1])) noteEventTime(g_value_get_uint(&params[1]));
  return TRUE;
}

// Writes the status icons as a hicolor theme under dir. Directories named in the system's
// hicolor index are found there too; the index here serves systems without one.
bool writeStatusTheme(const std::string& dir) {
  const std::string status = dir + "/hicolor/scalable/status";
  if (g_mkdir_with_parents(status.c_str(), 0700) != 0) return false;
  static constexpr std::string_view kIndex =
      "[Icon Theme]\nName=Hicolor\nComment=Fallback Icon Theme\nHidden=true\nDirectories=scalable/status\n\n"
      "[scalable/status]\nMinSize=1\nSize=128\nMaxSize=256\nContext=Status\nType=Scalable\n";
  std::string index = dir + "/hicolor/index.theme";
  if (!g_file_set_contents(index.c_str(), kIndex.data(), static_cast<gssize>(kIndex.size()), nullptr)) return false;
  for (const StatusIcon& icon : statusIcons()) {
    std::string file = status + "/" + icon.name + ".svg";
    if (!g_file_set_contents(file.c_str(), icon.svg.data(), static_cast<gssize>(icon.svg.size()), nullptr)) {
      return false;
    }
  }
  return true;
}

// The unique bus name owning `name`, or empty.
std::string ownerOf(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return {};
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner ? owner : "";
  g_variant_unref(reply);
  return out;
}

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

bool symbolicIconsFor(std::string_view currentDesktop) {
  // Each ':'-separated name counts; these bars draw symbolic icons in their own colour.
  // Xfce's tray draws them in the GTK theme's text colour, not the panel's: dark on a dark
  // panel, so Xfce gets the badge.
  size_t start = 0;
  while (start <= currentDesktop.size()) {
    size_t end = currentDesktop.find(':', start);
    if (end == std::string_view::npos) end = currentDesktop.size();
    std::string name(currentDesktop.substr(start, end - start));
    for (char& ch : name) ch = g_ascii_toupper(ch);
    if (name == "GNOME" || name == "UNITY" || name == "KDE") return true;
    start = end + 1;
  }
  return false;
}

IndicatorItem::IndicatorItem(GtkApplication* app, const std::string& appId, const LogSink& log)
    : app_(app) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
  // Without a bus the application has already said so; without a watcher the item is
  // exported but nothing shows it.
  if (bus && !watcherPresent(bus) && log) {
    log(LogLevel::warn, "status-bar item hidden",
        "no status-bar host (org.kde.StatusNotifierWatcher) on the session bus");
  }

  // One place per user, rewritten at each start: a program that is killed leaves nothing
  // behind, and the runtime directory is emptied at log-out anyway. The files are written
  // whole (renamed into place), so a second instance writing the same icons does no harm.
  const std::string themeDir = std::string(g_get_user_runtime_dir()) + "/varko/icons";
  if (!writeStatusTheme(themeDir) && log) {
    log(LogLevel::warn, "status-bar icon missing", "can't write the icons under " + themeDir);
  }
  std::string id = indicatorId(appId);
  indicator_ = app_indicator_new_with_path(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           themeDir.c_str());
  accels_ = gtk_accel_group_new();
  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  gtk_menu_set_accel_group(menu_, accels_);
  app_indicator_set_menu(indicator_, menu_);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  if (bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    tokenFilter_ = g_dbus_connection_add_filter(bus_, takeActivationToken, nullptr, nullptr);
    openingFilter_ = g_dbus_connection_add_filter(bus_, noteMenuOpening, new OpeningHandler(onOpening_),
                                                  freeOpeningHandler);
    // A host that comes or goes later (a restarted shell) may draw labels or not.
    watcherWatch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   onWatcherAppeared, onWatcherVanished, this, nullptr);
  }
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  symbolic_ = symbolicIconsFor(desktop ? desktop : "");
  // The menu's exporter registers its item type with the indicator's menu.
  if (GType menuItem = g_type_from_name("DbusmenuMenuitem")) {
    menuEventSignal_ = g_signal_lookup("item-activated", menuItem);
    if (menuEventSignal_) {
      menuEventHook_ = g_signal_add_emission_hook(menuEventSignal_, 0, noteMenuEventTime, nullptr, nullptr);
    }
  }
}

IndicatorItem::~IndicatorItem() {
  if (watcherWatch_) g_bus_unwatch_name(watcherWatch_);
  if (menuEventHook_) g_signal_remove_emission_hook(menuEventSignal_, menuEventHook_);
  if (bus_) {
    g_dbus_connection_remove_filter(bus_, tokenFilter_);
    g_dbus_connection_remove_filter(bus_, openingFilter_);
    g_object_unref(bus_);
  }
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  gtk_widget_destroy(GTK_WIDGET(menu_));
  g_object_unref(menu_);
  g_object_unref(accels_);
}

void IndicatorItem::setTemplateImage(std::string_view) {
  // The bar draws the glyph from the themed icons, which carry the same picture as the
  // template image: a symbolic icon in the bar's colour is what a template image is here.
  iconSet_ = true;
  showIcon();
}

void IndicatorItem::setBadge(int waiting, StatusMark mark) {
  iconSet_ = true;
  waiting_ = waiting;
  mark_ = mark;
  showIcon();
}

void IndicatorItem::showIcon() {
  if (!iconSet_) return;
  const std::string name = statusIconName(symbolic_, hostDrawsLabel_ ? 0 : waiting_, mark_);
  app_indicator_set_icon_full(indicator_, name.c_str(), description_.empty() ? "Varko" : description_.c_str());
}

void IndicatorItem::onWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<IndicatorItem*>(data);
  const bool draws = owner && ownerOf(bus, "org.gnome.Shell") == owner;
  if (draws == self->hostDrawsLabel_) return;
  self->hostDrawsLabel_ = draws;
  self->showIcon();
}

void IndicatorItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<IndicatorItem*>(data);
  if (!self->hostDrawsLabel_) return;
  self->hostDrawsLabel_ = false;
  self->showIcon();
}

void IndicatorItem::setLabel(std::string_view label) {
  std::string text(label);
  app_indicator_set_label(indicator_, text.c_str(), text.c_str());
}

void IndicatorItem::setTooltip(std::string_view tooltip) {
  std::string text(tooltip);
  app_indicator_set_title(indicator_, text.c_str());
  description_ = std::move(text);
  showIcon();
}

void IndicatorItem::setMenuOpeningHandler(std::function<void()> onOpening) { *onOpening_ = std::move(onOpening); }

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
      if (entry.checked) {
        item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
      } else {
        item = gtk_menu_item_new_with_label(entry.label.c_str());
      }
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
