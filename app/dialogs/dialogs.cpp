/*
 * Draws the modal dialog that is open, anew on each frame, with the layout and the reaction to
 * clicks in the same pass. draw_modal picks the function that matches the dialog's type, and that
 * function reports back through the DialogContext: requests are queued in cx.actions,
 * close_requested asks for the dialog to go away, and a new value in cx.dialog_state.dialog swaps
 * it for another. The dialogs here with text boxes take their state by value, let the widgets edit
 * that copy and store it back before they return, since the typed text has to survive until the
 * next frame.
 */
#include "app/ui/dialogs.h"

#include <imgui.h>

#include <fmt/format.h>

#include "app/ui/dialog_state.h"
#include "app/ui/drafts.h"
#include "app/ui/frame_context.h"
#include "app/create/choice_card.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/ui/frame_views.h"
#include "app/dialogs/settings_window.h"
#include "proto/invite_link.h"
#include "proto/text.h"

namespace tovra::app::dialogs {
namespace {

// Passing false turns key repeat off, so holding Enter down counts once and can't queue the same
// request on several frames.
bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

constexpr std::uint32_t kCreateLink = 0xffad7a;

}  // namespace

// Returns an owned copy, so the result may be kept or moved into an action after the text box's
// string has changed.
std::string trimmed(std::string_view t) { return std::string(text::trim_white_space(t)); }

// Placeholder for an empty name box. It is not a default name: create_channel looks at the typed
// name alone, so a blank box creates nothing.
const char* channel_name_hint(ChannelKind kind) { return kind == ChannelKind::Voice ? "Game Night" : "new-channel"; }

// One of the two fields is enough, and blanks don't count: a title of two spaces with the details
// "crash" can be sent, two blank fields can't.
bool report_sendable(const modal::ReportBug& d) { return !trimmed(d.title).empty() || !trimmed(d.details).empty(); }

// The dispatch happens at compile time on the exact type held by the variant. There is no final
// else, so a new alternative in ModalDialog without a branch here still compiles and draws
// nothing.
void draw_modal(const ModalDialog& shown, DialogContext& cx) {
  std::visit(
      [&](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        // std::decay_t has taken the const and the reference off d's type; without that no
        // comparison in this chain would match.
        if constexpr (std::is_same_v<T, modal::JoinServer>) join_server(d, cx);
        else if constexpr (std::is_same_v<T, modal::OpenedLink>) opened_link(d, cx);
        else if constexpr (std::is_same_v<T, modal::AddServer>) add_server(cx);
        else if constexpr (std::is_same_v<T, modal::CreateServer>) create_server_window(cx);
        else if constexpr (std::is_same_v<T, modal::CreateChannel>) create_channel(d, cx);
        else if constexpr (std::is_same_v<T, modal::EditChannel>) edit_channel(d, cx);
        else if constexpr (std::is_same_v<T, modal::Invite>) invite(d, cx);
        else if constexpr (std::is_same_v<T, modal::ServerSettings>) server_settings_window(d, cx);
        else if constexpr (std::is_same_v<T, modal::LeaveServer>) leave_server(d, cx);
        else if constexpr (std::is_same_v<T, modal::Settings>)
          settings_window(cx.ctx, cx.dialog_state, cx.drafts, cx.s, d.page, cx.actions, cx.close_requested);
        else if constexpr (std::is_same_v<T, modal::ShareScreen>) share_screen_picker(d, cx);
        else if constexpr (std::is_same_v<T, modal::ReportBug>) report_bug(d, cx);
        else if constexpr (std::is_same_v<T, modal::BugReports>) bug_reports(d, cx);
      },
      shown);
}

namespace {
// The create-a-server wizard replaces the open dialog.
void start_wizard(DialogContext& cx) { cx.dialog_state.open_wizard(create::new_ssh_form(cx.s.display_name)); }
}  // namespace

// Works on its own copy of the link. The typed text goes back into the open dialog in the last
// step, and a join leaves that dialog in place so an error can be shown next to the same link.
void join_server(modal::JoinServer d, DialogContext& cx) {
  content_width(460);
  page_title("Join a server");
  muted("Paste an invite link someone shared with you.");
  section_label("Invite link");
  // Read before the box is drawn because it is used twice: its negation is the box's last
  // argument, and the value itself starts the join below.
  const bool enter = enter_pressed();
  text_box("join-link", d.link, "tovra://host/abcd1234/xxxxxxxxxxxx", 0, 0, !enter);
  if (d.error) label(kErrorText, kErrorColour, *d.error);
  space(6);
  hint("The link includes the server's fingerprint, so your connection is checked against it and can't be "
       "impersonated.");
  space(14);
  bool join = enter;
  {
    // The row is given the size of each button before that button is drawn, so the size passed to
    // place has to belong to the widget that follows.
    ButtonRow row;
    row.place(primary_size("Join"));
    join |= primary("Join");
    row.place(plain_size("Cancel"));
    if (plain("Cancel")) cx.close_requested = true;
    const char* create = "No invite? Create your own server";
    row.place_right(text_link_size(create));
    if (text_link(create, kCreateLink)) {
      // The wizard is the open dialog from here on, so leave before a join is queued or the link
      // is written back.
      start_wizard(cx);
      return;
    }
  }
  // The dialog stays open: the join's result closes or reopens it.
  if (join) cx.actions.push_back(action::JoinServer{trimmed(d.link)});
  // Checks the type again before writing, because the open dialog may be empty or of another kind
  // by now. Just the link is replaced, which leaves the stored error message standing.
  if (auto* open = cx.dialog_state.dialog ? std::get_if<modal::JoinServer>(&*cx.dialog_state.dialog) : nullptr)
    open->link = std::move(d.link);
}

// Asks for consent before connecting to a server named by a link that was opened from outside the
// dialog. Nothing is queued until Join is clicked, and unlike join_server this dialog closes on
// that click.
void opened_link(const modal::OpenedLink& d, DialogContext& cx) {
  content_width(440);
  page_title("Join this server?");
  // Parsed on each frame, for the host shown below and for the error text. The action carries the
  // link as it came, not the parsed form.
  auto parsed = invite::parse(d.link);
  if (!parsed) {
    wrapped(kBodyText, kErrorColour, fmt::format("That link doesn't work: {}", invite::error_text(parsed.error())));
    space(8);
    if (plain("OK")) cx.close_requested = true;
    // A link that doesn't parse gets no Join button, and the code below may rely on parsed holding
    // a value.
    return;
  }
  label({14, Family::Proportional}, colour::kText, invite::host_port(*parsed));
  space(6);
  muted("A link asked Tovra to join this server. Joining connects to it: the server sees your IP address and your "
        "Tovra identity. Only join servers from people you trust.");
  space(14);
  ButtonRow row;
  row.place(primary_size("Join"));
  if (primary("Join")) {
    cx.actions.push_back(action::JoinServer{d.link});
    cx.close_requested = true;
  }
  row.place(plain_size("Cancel"));
  if (plain("Cancel")) cx.close_requested = true;
}

// A fork with no state of its own: either card replaces this dialog and returns at once, so Cancel
// is not drawn after the switch.
void add_server(DialogContext& cx) {
  content_width(500);
  page_title("Add a server");
  space(6);
  if (choice_card("add-create", std::nullopt, "Create my own",
                  "A server for you and your friends. Rent one for a few dollars a month, or use a server you "
                  "already have.",
                  CardGlyph::Cloud)) {
    start_wizard(cx);
    return;
  }
  if (choice_card("add-join", std::nullopt, "Join with an invite link",
                  "Someone sent you a link that starts with tovra://", CardGlyph::Link)) {
    // Starts from a fresh JoinServer, so no link or error from an earlier attempt carries over.
    cx.dialog_state.dialog = modal::JoinServer{};
    return;
  }
  space(4);
  if (plain("Cancel")) cx.close_requested = true;
}

void create_channel(modal::CreateChannel d, DialogContext& cx) {
  content_width(420);
  page_title("Create channel");
  section_label("Channel type");
  // A click changes d.kind before the rest is drawn, so the name hint follows in the same frame:
  // choosing Voice turns "new-channel" into "Game Night" at once.
  if (selectable("Text — messages, links and emoji", d.kind == ChannelKind::Text, true)) d.kind = ChannelKind::Text;
  if (selectable("Voice — talk, cameras and screen share (with its own chat)", d.kind == ChannelKind::Voice, true))
    d.kind = ChannelKind::Voice;
  section_label("Channel name");
  const bool enter = enter_pressed();
  text_box("channel-name", d.name, channel_name_hint(d.kind), 0, 0, !enter);
  space(14);
  bool create = enter;
  {
    ButtonRow row;
    row.place(primary_size("Create"));
    create |= primary("Create");
    row.place(plain_size("Cancel"));
    if (plain("Cancel")) cx.close_requested = true;
  }
  // Enter and the button meet here. "  general " is sent as "general"; a name of blanks queues
  // nothing and leaves the dialog open for another try.
  if (create) {
    std::string name = trimmed(d.name);
    if (!name.empty()) {
      cx.actions.push_back(action::CreateChannel{d.server, std::move(name), d.kind == ChannelKind::Voice});
      cx.close_requested = true;
    }
  }
  // Stores the edited copy for the next frame; without this the chosen type and the typed name
  // would be lost. It is skipped on closing, as there is nothing left to keep.
  if (!cx.close_requested) cx.dialog_state.dialog = std::move(d);
}

// Name and topic travel together in one UpdateChannel, whichever of them was edited. Enter does
// not save here; that takes a click on Save.
void edit_channel(modal::EditChannel d, DialogContext& cx) {
  content_width(440);
  page_title("Edit channel");
  section_label("Name");
  text_box("channel-name", d.name, "");
  section_label("Topic");
  text_box("channel-topic", d.topic, "What's this channel about?");
  space(14);
  {
    ButtonRow row;
    row.place(primary_size("Save"));
    if (primary("Save")) {
      cx.actions.push_back(action::UpdateChannel{d.server, d.channel, d.name, d.topic});
      cx.close_requested = true;
    }
    row.place(plain_size("Cancel"));
    if (plain("Cancel")) cx.close_requested = true;
  }
  if (!cx.close_requested) cx.dialog_state.dialog = std::move(d);
}

// Has two faces. With a link in last_invite it shows the link and a copy button; until then, or
// when the server isn't found, it shows a spinner. It doesn't ask for the invite itself, it just
// watches the server state.
void invite(const modal::Invite& d, DialogContext& cx) {
  content_width(520);
  const state::ServerState* server = cx.s.find_server(d.server);
  page_title(fmt::format("Invite friends to {}", server ? server->name : "this server"));
  muted("Send them this link. They paste it into \"Join a server\".");
  space(8);
  if (server && server->last_invite) {
    const float k = fonts().scale();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const TextStyle mono{12.5f, Family::Monospace};
    const ImVec2 text = measure_text(mono, *server->last_invite);
    const float pad = 6 * k;
    // At least as wide as the dialog's content, wider if the link needs it. At scale 1 the padding
    // is 6 a side, so in a width of 520 a link 400 wide gives a box of 520, and one 600 wide gives
    // 612.
    const ImVec2 max(min.x + std::max(current_width(), text.x + 2 * pad), min.y + text.y + 2 * pad);
    fill_rect(ImGui::GetWindowDrawList(), min, max, 0x1a1512, 10 * k, "invite-link");
    draw_text(ImGui::GetWindowDrawList(), ImVec2(min.x + pad, min.y + pad), mono, colour::kText, *server->last_invite);
    // Drawing into the draw list doesn't move the layout cursor. This reserves the box's area so
    // the buttons land below it.
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
    space(10);
    ButtonRow row;
    // "Copied" on the button for a moment after a copy.
    const bool copied = cx.ctx.recently_copied(*server->last_invite);
    const char* copy_label = copied ? "Copied" : "Copy link";
    // Both labels ask for the same fixed size, so the row doesn't shift when "Copy link" becomes
    // "Copied".
    row.place(primary_size(copy_label, ImVec2(110, 34)));
    if (primary(copy_label, ImVec2(110, 34))) {
      cx.actions.push_back(action::CopyText{*server->last_invite});
      cx.ctx.note_copied(*server->last_invite);
      // Without a requested repaint an idle window could go on showing "Copied" after the moment
      // has passed.
      cx.ctx.repaint_within(std::chrono::milliseconds(2100));  // the label turns back
    }
    row.place(plain_size("Done"));
    if (plain("Done")) cx.close_requested = true;
    return;
  }
  {
    ButtonRow row(0);
    row.place(ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    spinner();
    row.place(measure_text(kBodyText, "Creating invite…"));
    label(kBodyText, kMutedColour, "Creating invite…");
  }
  // Asks for about 20 frames a second while waiting. These frames are also the ones that notice
  // last_invite once it is filled in.
  cx.ctx.repaint_within(std::chrono::milliseconds(50));  // the spinner turns
  space(8);
  if (plain("Close")) cx.close_requested = true;
}

// The title uses the name carried by the dialog, so no lookup is needed and it reads the same even
// if the server has left the state.
void leave_server(const modal::LeaveServer& d, DialogContext& cx) {
  content_width(400);
  page_title(fmt::format("Leave '{}'?", d.name));
  muted("You'll need a new invite to come back.");
  space(14);
  ButtonRow row;
  row.place(danger_button("Leave server", ImVec2(120, 34)).size());
  if (danger("Leave server", ImVec2(120, 34))) {
    cx.actions.push_back(action::RemoveServer{d.server});
    cx.close_requested = true;
  }
  row.place(plain_size("Cancel"));
  if (plain("Cancel")) cx.close_requested = true;
}

// Send is tied to report_sendable, evaluated after both boxes are drawn, so it reacts to typing in
// the same frame. Trimming serves that check alone; the report carries the text as typed.
void report_bug(modal::ReportBug d, DialogContext& cx) {
  const float width = content_width(520);
  page_title("Report a bug");
  muted("It goes to Tovra's developers. Nothing else about you is sent: no name, no account.");
  section_label("In a few words");
  text_box("bug-title", d.title, "Voice cuts out when someone shares their screen", width, kBugTitleChars);
  section_label("What happened? What did you expect?");
  text_area("bug-details", d.details, width, 6, kBugDetailsChars);
  space(6);
  checkbox("bug-include-log", d.include_log,
           "Include Tovra's log (helps find the cause; it has server addresses and names, not messages)");
  space(12);
  {
    ButtonRow row;
    row.place(primary_size("Send"));
    if (primary("Send", ImVec2(100, 34), report_sendable(d))) {
      cx.actions.push_back(action::ReportBug{d.title, d.details, d.include_log});
      cx.close_requested = true;
    }
    row.place(plain_size("Cancel"));
    if (plain("Cancel")) cx.close_requested = true;
  }
  if (!cx.close_requested) cx.dialog_state.dialog = std::move(d);
}

}  // namespace tovra::app::dialogs
