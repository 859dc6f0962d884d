#pragma once
// The pieces the wizard's pages share: hint lines, the numbered step
// heading, framed panels (errors, droplets, a server out of reach), boxes of
// fixed-width text with a "Copy" button, masked fields, radio buttons,
// collapsing sections and the firewall help. Each adds itself to the
// current toolkit window; sizes are in points.
//
// Thread: the GUI thread, inside a toolkit window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/fonts.h"
#include "app/toolkit/ui_action.h"
#include "app/toolkit/widgets.h"

namespace tovra::app::create {

// Colours of the pages.
inline constexpr std::uint32_t kLight = 0xeee6df;
inline constexpr std::uint32_t kGrey = 0xa8998c;
inline constexpr std::uint32_t kHintGrey = 0x7d7067;
inline constexpr std::uint32_t kRed = 0xe5484d;
inline constexpr std::uint32_t kGreen = 0x6cc070;
inline constexpr std::uint32_t kAmber = 0xffb347;
inline constexpr TextStyle kSmall{12.5f, Family::Proportional};
inline constexpr TextStyle kStrong{14.5f, Family::Bold};
inline constexpr TextStyle kCode{12, Family::Monospace};

// A hint line: the text at 12.5 points in #7d7067, wrapped.
void hint(std::string_view text);
// Text of a page, wrapped at the page's width.
void text(std::string_view text, std::uint32_t rrggbb = kLight, TextStyle style = kBodyText);

// 10 points of space, then a 22-point disc (#3a312b) with the number in
// bold 12-point amber on it, and the title in bold 14.5-point light.
void step_heading(std::uint32_t number, std::string_view title);

// How a panel looks: fill, an optional 1-point border, corner radius.
struct PanelLook {
  std::uint32_t fill;
  std::optional<std::uint32_t> border;
  float rounding = 8;
};
inline constexpr PanelLook kErrorPanel{0x3a1c1c, kRed};
inline constexpr PanelLook kDropletPanel{0x2f2823, std::nullopt};
inline constexpr PanelLook kUnreachablePanel{0x3a2a16, kAmber};
inline constexpr PanelLook kCodePanel{0x1a1512, std::nullopt, 6};
// A framed panel around what is drawn while the guard lives, with an inner
// margin of 10; its rectangle is noted in the draw record as `role`. The
// frame is drawn behind the contents when the guard ends. Panels don't nest.
class PanelScope {
 public:
  PanelScope(std::string_view role, PanelLook look);
  ~PanelScope();
  PanelScope(const PanelScope&) = delete;
  PanelScope& operator=(const PanelScope&) = delete;

 private:
  std::string role_;
  PanelLook look_;
};
// The width inside the panel open now (pixels).
float panel_inner_width();

// The error panel of a failure: the message in light, the advice in grey
// 12.5-point text below it.
void error_panel(std::string_view message, const std::optional<std::string>& advice);

// A command in a box of light 12-point fixed-width text, then "Copy", which
// queues CopyText with it.
void code_box(std::string_view text, std::vector<UiAction>& actions);

// A single-line field whose characters are hidden, `width` pixels wide (0:
// the space left). Its response as the other fields give it.
FieldResponse masked_field(std::string_view id, std::string& buffer, std::string_view hint, float width = 0,
                           bool enabled = true);
// A plain field under its own id, as wide as the space left.
FieldResponse field(std::string_view id, std::string& buffer, std::string_view hint);

// A radio button noted as "radio:{label}"; true when clicked.
bool radio(std::string_view label, bool selected);

// A collapsing section, closed at first, its title in `rrggbb`, noted as
// "section:{title}"; true while open: draw its contents (indented) only
// then, while the guard lives.
class SectionScope {
 public:
  SectionScope(std::string_view title, std::uint32_t rrggbb);
  ~SectionScope();
  SectionScope(const SectionScope&) = delete;
  SectionScope& operator=(const SectionScope&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};

// Where the providers keep the firewall that must let in UDP port 7766.
struct FirewallRow {
  std::string_view provider, instruction;
};
const std::vector<FirewallRow>& firewall_rows();
void firewall_help();

}  // namespace tovra::app::create
