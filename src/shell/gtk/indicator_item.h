// The GTK realisation of StatusItem: an Ayatana AppIndicator (a StatusNotifierItem on the
// session bus) with a GtkMenu. Ayatana has no tooltip, so the tooltip text is the item's
// title, which status-bar hosts show on hover.
//
// The image is a named icon in a hicolor theme that the item carries in its IconThemePath:
// a symbolic one that hosts draw in their bar's colour, and a badge for hosts that draw
// icons as they are. Neither name falls back (by dropping "-" parts) to the app's icon.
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

inline constexpr const char* kStatusIconSymbolic = "dev.varko.Varko.status-symbolic";
inline constexpr const char* kStatusIconBadge = "dev.varko.Varko.status";

// The icon name for a desktop named as in XDG_CURRENT_DESKTOP ("GNOME", "ubuntu:GNOME",
// "XFCE", "sway", ...): the symbolic one where the bar is known to recolour it in its own
// colour.
const char* statusIconFor(std::string_view currentDesktop);

class IndicatorItem final : public StatusItem {
 public:
  IndicatorItem(GtkApplication* app, const std::string& appId, const LogSink& log);
  ~IndicatorItem() override;

  void setTemplateImage(std::string_view png) override;
  void setLabel(std::string_view label) override;
  void setTooltip(std::string_view tooltip) override;
  void setMenu(std::vector<MenuEntry> entries) override;

 private:
  void fillMenu(GtkMenu* menu, std::vector<MenuEntry>& entries);

  GtkApplication* app_;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GtkAccelGroup* accels_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint tokenFilter_ = 0;
  guint menuEventSignal_ = 0;
  gulong menuEventHook_ = 0;
};

}  // namespace varko::shell::gtk
