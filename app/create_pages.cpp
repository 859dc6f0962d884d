/*
 * Each of the five page functions ignores its arguments and only passes its own name to
 * placeholder(), so none of them changes the wizard, queues an action or sets the close flag.
 */
#include "app/create_pages.h"

#include "app/frame_views.h"

namespace tovra::app::create {

// Until their pages exist, these draw their names.
void choice_page(CreateWizard&, bool&) { placeholder("choice_page"); }
void digitalocean_page(CreateWizard&, const std::filesystem::path&) { placeholder("digitalocean_page"); }
void ssh_form_page(CreateWizard&, const std::filesystem::path&) { placeholder("ssh_form_page"); }
void manual_setup_page(CreateWizard&, std::vector<UiAction>&, bool&) { placeholder("manual_setup_page"); }
void progress_page(CreateWizard&, const state::SharedState&, std::vector<UiAction>&, bool&,
                   const std::filesystem::path&) {
  placeholder("progress_page");
}

}  // namespace tovra::app::create
