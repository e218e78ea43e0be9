// The GTK realisation of StatusItem: an Ayatana AppIndicator (a StatusNotifierItem on the
// session bus) with a GtkMenu. Ayatana has no tooltip, so the tooltip text is the item's
// title, which status-bar hosts show on hover.
//
// The image is a named icon in a hicolor theme that the item carries in its IconThemePath
// (status_icons.h): a symbolic one that hosts draw in their bar's colour, and a badge for
// hosts that draw icons as they are, each with the waiting count or a mark. No name falls
// back (by dropping "-" parts) to the app's icon. The count is drawn in the icon unless
// the host is known to draw the item's label: GNOME Shell's AppIndicator extension, told
// by GNOME Shell owning the status-notifier watcher's name. Any other host, or none, gets
// the count in the icon: a number shown twice does no harm, a missing one does. The
// icon's accessible description is the tooltip text, as the title is.
// The item also takes the activation token that hosts such as GNOME's and KDE's offer
// before a menu click (ProvideXdgActivationToken), and the click's timestamp, for
// presenting the window the click asks for.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.h"
#include "shell/status_item.h"

namespace varko::shell::gtk {

// For a desktop named as in XDG_CURRENT_DESKTOP ("GNOME", "ubuntu:GNOME", "XFCE",
// "sway", ...): whether its bar is known to draw symbolic icons in its own colour.
bool symbolicIconsFor(std::string_view currentDesktop);

class IndicatorItem final : public StatusItem {
 public:
  IndicatorItem(GtkApplication* app, const std::string& appId, const LogSink& log);
  ~IndicatorItem() override;

  void setTemplateImage(std::string_view png) override;
  void setBadge(int waiting, StatusMark mark) override;
  void setLabel(std::string_view label) override;
  void setTooltip(std::string_view tooltip) override;
  void setMenu(std::vector<MenuEntry> entries) override;
  void setMenuOpeningHandler(std::function<void()> onOpening) override;

 private:
  void fillMenu(GtkMenu* menu, std::vector<MenuEntry>& entries);
  // Sets the icon for the current count, mark and host, with the tooltip as its description.
  void showIcon();
  static void onWatcherAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void onWatcherVanished(GDBusConnection* bus, const gchar* name, gpointer self);

  GtkApplication* app_;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GtkAccelGroup* accels_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint tokenFilter_ = 0;
  guint openingFilter_ = 0;
  // Shared with the bus filter, which runs on GDBus's thread and may outlive a removal.
  std::shared_ptr<std::function<void()>> onOpening_ = std::make_shared<std::function<void()>>();
  guint menuEventSignal_ = 0;
  gulong menuEventHook_ = 0;
  guint watcherWatch_ = 0;
  bool symbolic_ = false;
  bool hostDrawsLabel_ = false;  // the watcher's owner is GNOME Shell
  bool iconSet_ = false;         // setTemplateImage or setBadge was called
  int waiting_ = 0;
  StatusMark mark_ = StatusMark::none;
  std::string description_;      // the tooltip text
};

}  // namespace varko::shell::gtk
