/*
 * Takes the user from a DigitalOcean token to an order for a server. Whether w.offer is set
 * decides what is shown: without it the steps for getting and checking a token, with it the sizes
 * and places it lists. The choices are kept in the wizard as slugs and looked up in the offer
 * again on each frame. The region has to be settled after the size is picked and before the places
 * are listed, so that an order doesn't pair a size with a place that lacks it. The order itself is
 * built by droplet_request() and handed to start_create().
 */
#include "app/create/create_cloud.h"

#include <imgui.h>

#include <fmt/format.h>

#include "app/create/create_jobs.h"
#include "app/create/create_parts.h"
#include "app/create/create_widgets.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "host/do_client.h"
#include "host/do_offer.h"
#include "proto/text.h"

namespace tovra::app::create {
namespace {

using host::digitalocean::Region;
using host::digitalocean::Size;

// Scales a length by the font scale, so pt(240) is 360 at a scale of 1.5.
float pt(float points) { return points * fonts().scale(); }

// The result points into w.offer and is valid only while that offer stays in place. It is null
// when there is no offer or when the offer doesn't list the chosen slug.
const Size* chosen_size(const CreateWizard& w) {
  if (!w.offer) return nullptr;
  for (const Size& s : w.offer->sizes)
    if (s.slug == w.size) return &s;
  return nullptr;
}

// The places for the chosen size. Without an offer the list is empty, which settle_region() turns
// into an empty region.
std::vector<const Region*> regions_now(const CreateWizard& w) {
  if (!w.offer) return {};
  return host::digitalocean::regions_for_size(w.offer->regions, chosen_size(w), w.size);
}

std::string console(std::string_view path) { return fmt::format("{}{}", kDigitalOceanConsole, path); }

void token_steps(CreateWizard& w) {
  step_heading(1, "Make a DigitalOcean account");
  dialogs::space(4);
  link_button("Sign up at DigitalOcean", console("/registrations/new"), w.platform);
  hint("Pay with a card or PayPal. Already have an account? Skip this.");

  step_heading(2, "Make an API token for Tovra");
  dialogs::space(4);
  link_button("Open the API tokens page", console("/account/api/tokens"), w.platform);
  hint(fmt::format(
      "Click Generate New Token. Name it Tovra and pick the shortest expiration (Tovra only needs it while it sets the "
      "server up). Choose Custom Scopes and tick droplet (create, read, delete), ssh_key (create, read), regions "
      "(read), sizes (read) and account (read): nothing more. Click Generate Token, then copy the token it shows (it "
      "starts with \"{}\"). You can delete the token once your server is running.",
      host::digitalocean::kTokenPrefix));

  step_heading(3, "Paste the token here");
  dialogs::space(4);
  // A check is running while token_check is set. Until it ends, a spinner replaces the button and
  // no second check can start.
  const bool checking = w.token_check != nullptr;
  const FieldResponse r = masked_field("token", w.token.text, fmt::format("{}\u2026", host::digitalocean::kTokenPrefix),
                                       pt(360), !checking);
  // An offer or error belongs to the token that was checked, so any edit drops both and the new
  // token has to be checked itself.
  if (r.changed) {
    w.offer.reset();
    w.offer_error.reset();
  }
  bool check = r.submitted;
  ImGui::SameLine(0, pt(8));
  if (checking) {
    dialogs::spinner();
  } else if (!w.offer) {
    // Joined with |= and not ||, so that the button is still drawn in the frame in which the field
    // was submitted.
    check |= dialogs::primary("Continue", ImVec2(96, 32));
  }
  if (check && !checking) start_token_check(w);
  if (w.offer_error) {
    dialogs::space(4);
    error_panel(w.offer_error->message, w.offer_error->advice);
  }
}

// Needs w.offer to be set, since it reads the offer without testing it. The page calls it only in
// that case.
void size_and_place(CreateWizard& w, const std::filesystem::path& data_folder) {
  dialogs::space(10);
  dialogs::label(kStrong, kLight, "Pick a size and a place");
  const std::string first = w.offer->sizes.empty() ? std::string() : w.offer->sizes.front().slug;
  for (const Size& s : w.offer->sizes) {
    // Scoping by slug keeps the ImGui ids of the radio buttons apart even if two sizes show the
    // same text.
    IdScope id(s.slug);
    if (radio(size_choice_text(s, first), s.slug == w.size)) w.size = s.slug;
  }
  // A radio button above may have just changed the size. Settling the region first means that the
  // list, the label and the order below all agree within this frame.
  settle_region(w);
  const auto regions = regions_now(w);

  dialogs::space(6);
  dialogs::label(kBodyText, kGrey, "Place");
  ImGui::SameLine(0, pt(10));
  // After settle_region() the region is either in this list or empty, so the loop replaces the
  // slug with a readable name or the text stays blank.
  std::string face = w.region;
  std::vector<RegionEntry> entries;
  for (const Region* r : regions) {
    entries.push_back({r->slug, r->name});
    if (r->slug == w.region) face = r->name;
  }
  ImGui::SetNextItemWidth(pt(240));
  if (ComboScope combo("##place", face.c_str()); combo) region_list(entries, w.region);
  dialogs::note_item("combo:place");
  hint("Pick the place closest to you and your friends: it keeps voice delay low.");
  dialogs::space(6);
  hint("Tovra uses the token only now, to create the server, and doesn't save it.");
  dialogs::space(10);
  const Size* size = chosen_size(w);
  // The price is 0 until an offered size is chosen, and the button then reads $0.00/month.
  const double price = size ? size->price_monthly : 0;
  const std::string label = fmt::format("Create my server (${:.2f}/month)", price);
  if (dialogs::primary(label, ImVec2(240, 36), can_order(w))) {
    w.price_monthly = price;
    start_create(w, droplet_request(w), data_folder);
  }
}

}  // namespace

std::string memory_text(std::uint32_t mb) {
  // Whole-number division drops the remainder, so 1536 MB reads "1 GB" and 2048 MB reads "2 GB".
  return mb < 1024 ? fmt::format("{} MB", mb) : fmt::format("{} GB", mb / 1024);
}

std::string size_choice_text(const Size& s, std::string_view first_slug) {
  std::string mark;
  // This test comes first, so when s-1vcpu-1gb is also the first size offered it is marked as
  // recommended and not as the small one.
  if (s.slug == "s-1vcpu-1gb")
    mark = "  (recommended)";
  else if (s.slug == first_slug)
    mark = "  (fine for a few friends)";
  return fmt::format("${:.0f}/month \u2014 {}{}", s.price_monthly, host::digitalocean::size_label(s), mark);
}

// Size and region are sent as slugs, and the offer is searched only for the texts and the price
// that go with them. A slug that isn't found leaves those at their defaults.
host::digitalocean::DropletRequest droplet_request(const CreateWizard& w) {
  host::digitalocean::DropletRequest r;
  r.token = std::string(text::trim_white_space(w.token.text));
  r.server_name = std::string(text::trim_white_space(w.server_name));
  r.region = w.region;
  r.size = w.size;
  if (const Size* s = chosen_size(w)) {
    r.size_text = memory_text(s->memory);
    r.price_monthly = s->price_monthly;
  }
  if (w.offer)
    for (const Region& region : w.offer->regions)
      if (region.slug == w.region) {
        r.region_text = region.name;
        break;
      }
  if (w.restore) r.restore = w.restore->folder;
  return r;
}

// A name made only of white space counts as missing, matching the trimming in droplet_request().
bool can_order(const CreateWizard& w) {
  return !w.size.empty() && !w.region.empty() && !text::trim_white_space(w.server_name).empty();
}

// Keeps the region if the size is offered there. Otherwise the first place in the list is taken:
// with "ams3" chosen and only "nyc1" and "fra1" listed, it becomes "nyc1".
void settle_region(CreateWizard& w) {
  const auto regions = regions_now(w);
  for (const Region* r : regions)
    if (r->slug == w.region) return;
  w.region = regions.empty() ? std::string() : regions.front()->slug;
}

void digitalocean_page(CreateWizard& w, const std::filesystem::path& data_folder) {
  page_title("Rent a server from DigitalOcean");
  text("DigitalOcean is a large, dependable cloud provider. A small server costs $4\u20136 a month, charged only for "
       "the time it exists, and you can delete it whenever you like.");
  if (w.offer) {
    dialogs::space(10);
    const float cell = pt(18);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    icons::check_mark(ImGui::GetWindowDrawList(), min, ImVec2(min.x + cell, min.y + cell), rgb(kGreen));
    ImGui::Dummy(ImVec2(cell, cell));
    ImGui::SameLine(0, pt(8));
    std::string connected = "Connected to your DigitalOcean account";
    if (w.offer->account && !w.offer->account->email.empty())
      connected += fmt::format(" ({})", w.offer->account->email);
    dialogs::label(kBodyText, kLight, connected);
    ImGui::SameLine(0, pt(10));
    if (dialogs::plain("Use another token")) {
      // Dropping the offer brings the token steps back, and wiping the token makes their field
      // start out empty.
      w.offer.reset();
      w.token.wipe();
    }
  }
  // The offer is tested afresh because the button above may have cleared it in this very frame,
  // and size_and_place() reads it unchecked.
  if (!w.offer)
    token_steps(w);
  else
    size_and_place(w, data_folder);
  dialogs::space(12);
  // Only the page changes. The offer and the choices stay in the wizard, so returning here shows
  // the sizes again without another check.
  if (dialogs::plain("Back")) w.page = WizardPage::Choice;
}

}  // namespace tovra::app::create
