#pragma once
// The wizard's long work on detached "tovra-setup" threads: a new job for
// each setup, the six worker bodies, and their starts from the pages. A
// worker gets copies of everything it needs (the token and passwords as
// texts that wipe themselves) and reports only through its Job or its cell,
// then asks for a frame; it never touches the CreateWizard. A thread the
// system refuses to start ends its job with "couldn't start: {reason}",
// gives its cell that error (a probe's 0), so no page waits for ever.
//
// Thread: the start functions on the GUI thread; the bodies on their own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/toolkit/create_wizard.h"
#include "app/base/repaint.h"
#include "host/do_droplet.h"
#include "host/install.h"
#include "host/secret_text.h"

namespace tovra::app::create {

// A new job in `wizard.job` (an older worker keeps its own copy and runs
// on); auto_joined and copied false, join_error and delete_outcome none,
// probe_result 2, the page Progress. Returns the worker's copy.
host::Job start_job(CreateWizard& wizard, const RepaintCallback& repaint);

// The bodies.
void check_token_worker(host::SecretText token, TokenCheckSlot slot, RepaintCallback repaint);
void create_worker(host::digitalocean::DropletRequest request, std::filesystem::path data_dir, host::Job job);
void install_worker(host::ssh::SshTarget target, host::install::InstallOptions options, host::Job job,
                    std::filesystem::path data_dir);
void retry_worker(host::CreatedDroplet droplet, std::string server_name, std::filesystem::path data_dir,
                  std::optional<std::filesystem::path> restore, host::Job job);
void delete_worker(host::SecretText token, std::uint64_t droplet_id, std::filesystem::path data_dir, DeleteSlot slot,
                   RepaintCallback repaint);
void probe_worker(std::string link, ProbeCell slot, RepaintCallback repaint);

// The starts: a new cell in the wizard's field (an older one's late answer
// is then ignored), or start_job first for a setup, then the thread.
void start_token_check(CreateWizard& wizard);
void start_install(CreateWizard& wizard, host::ssh::SshTarget target, host::install::InstallOptions options,
                   const std::filesystem::path& data_dir);
void start_create(CreateWizard& wizard, host::digitalocean::DropletRequest request,
                  const std::filesystem::path& data_dir);
void start_retry(CreateWizard& wizard, const host::CreatedDroplet& droplet, const std::filesystem::path& data_dir);
// For the widgets: the cell filled, the thread started or refused.
void start_delete(std::string_view token, std::uint64_t droplet_id, const std::filesystem::path& data_dir,
                  DeleteSlot& field, const RepaintCallback& repaint, const Platform& platform);
void start_probe(std::string_view link, ProbeCell& field, const RepaintCallback& repaint, const Platform& platform);

}  // namespace tovra::app::create
