// The GTK realisation of StatusItem: an Ayatana AppIndicator (a StatusNotifierItem on the
// session bus) with a GtkMenu. Ayatana has no tooltip, so the tooltip text is the item's
// title, which status-bar hosts show on hover.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/log.h"
#include "shell/status_item.h"

namespace varko::shell::gtk {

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
  std::string iconDir_;
  std::string iconFile_;
  int iconVersion_ = 0;
};

}  // namespace varko::shell::gtk
