#pragma once
// The wizard's DigitalOcean page: the token steps until a pasted token has
// been checked, then the choice of size and place and the order. The token
// lives in the wizard and the workers' copies only.
//
// Thread: the GUI thread; the check and the order run on "tovra-setup"
// threads.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/toolkit/create_wizard.h"
#include "host/do_droplet.h"

namespace tovra::app::create {

// "512 MB" below 1024 MB, else whole gigabytes rounded down ("1 GB").
std::string memory_text(std::uint32_t megabytes);

// A size's radio text: "$6/month — {label}" with "  (recommended)" for
// s-1vcpu-1gb, else "  (fine for a few friends)" for the first offered size.
std::string size_choice_text(const host::digitalocean::Size& size, std::string_view first_slug);

// The order "Create my server" makes: the token and name trimmed, the
// chosen slugs, the size's memory and the region's name as shown (empty
// when not offered), the restore folder and the size's price (0).
host::digitalocean::DropletRequest droplet_request(const CreateWizard& wizard);

// Whether "Create my server" may be pressed: a size, a region and a name.
bool can_order(const CreateWizard& wizard);

// Moves a region the chosen size can't be made in to the first one it can
// ("" when none).
void settle_region(CreateWizard& wizard);

void digitalocean_page(CreateWizard& wizard, const std::filesystem::path& data_folder);

}  // namespace tovra::app::create
