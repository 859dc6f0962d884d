/*
 * Moves the wizard's slow work off the GUI thread. A start function makes a fresh job or cell,
 * stores it in the caller's field first, then hands a second handle to a thread body together with
 * copies of the inputs; the body reports through that handle. A refused thread is answered through
 * the same job or cell, so a page reads success, failure and refusal in one place. Tokens are put
 * into SecretText before they cross to the thread.
 */
#include "app/create/create_jobs.h"

#include <chrono>

#include <fmt/format.h>

#include "app/create/create_widgets.h"
#include "host/do_offer.h"
#include "host/probe.h"
#include "host/server_programs.h"
#include "proto/crypto/bytes.h"
#include "proto/text.h"

namespace tovra::app::create {
namespace {

host::HostError refused(const std::string& reason) { return host::HostError(fmt::format("couldn't start: {}", reason)); }

void ask_frame(const RepaintCallback& repaint) {
  if (repaint) repaint();
}

// Starts a setup body on its thread; a refused thread ends the job.
void start_setup(const Platform& platform, host::Job job, std::function<void()> body) {
  if (auto failed = start_setup_thread(platform, std::move(body))) job.finish(refused(*failed));
}

}  // namespace

host::Job start_job(CreateWizard& w, const RepaintCallback& repaint) {
  host::Job job(repaint ? std::function<void()>(repaint) : std::function<void()>([] {}));
  // The page and the worker hold copies that must share one state: what the worker or a refusal
  // reports on its copy is what the page reads here.
  w.job = job;
  w.auto_joined = false;
  w.copied = false;
  w.join_error.reset();
  w.delete_outcome.reset();
  w.probe_result = kProbePending;
  w.page = WizardPage::Progress;
  return job;
}

void check_token_worker(host::SecretText token, TokenCheckSlot slot, RepaintCallback repaint) {
  // The answer goes in before the frame is asked for; the other way round, the new frame could
  // find the cell still empty and no later one would be asked for.
  slot->put(host::digitalocean::check_token(token.reveal()));
  ask_frame(repaint);
}

void create_worker(host::digitalocean::DropletRequest request, std::filesystem::path data_dir, host::Job job) {
  host::digitalocean::create_server(request, data_dir, host::install::server_programs_dir(), std::move(job));
  // Wipes the plain token that start_create's thread body put in the request, once create_server
  // has returned; the whole capacity is covered, not only the current length.
  crypto::wipe(request.token.data(), request.token.capacity());
}

void install_worker(host::ssh::SshTarget target, host::install::InstallOptions options, host::Job job,
                    std::filesystem::path data_dir) {
  host::install::start_install(std::move(target), std::move(options), std::move(job), data_dir);
}

void retry_worker(host::CreatedDroplet droplet, std::string server_name, std::filesystem::path data_dir,
                  std::optional<std::filesystem::path> restore, host::Job job) {
  host::digitalocean::retry_setup(droplet, server_name, data_dir, host::install::server_programs_dir(), std::move(job),
                                  restore);
}

void delete_worker(host::SecretText token, std::uint64_t droplet_id, std::filesystem::path data_dir, DeleteSlot slot,
                   RepaintCallback repaint) {
  slot->put(host::digitalocean::delete_server(token.reveal(), droplet_id, data_dir));
  ask_frame(repaint);
}

void probe_worker(std::string link, ProbeCell slot, RepaintCallback repaint) {
  using namespace std::chrono_literals;
  // The cell carries only 1 for a link that passed and 0 for any failure; the reason is dropped.
  slot->put(host::probe::probe_link(link, 2, 4s).ok() ? 1 : 0);
  ask_frame(repaint);
}

void start_token_check(CreateWizard& w) {
  w.offer_error.reset();
  auto slot = std::make_shared<ResultSlot<TokenCheck>>();
  w.token_check = slot;
  host::SecretText token(text::trim_white_space(w.token.text));
  auto failed = start_setup_thread(
      w.platform, [token = std::move(token), slot, repaint = w.repaint] { check_token_worker(token, slot, repaint); });
  if (failed) slot->put(TokenCheck(refused(*failed)));
}

void start_install(CreateWizard& w, host::ssh::SshTarget target, host::install::InstallOptions options,
                   const std::filesystem::path& data_dir) {
  host::Job job = start_job(w, w.repaint);
  start_setup(w.platform, job, [target = std::move(target), options = std::move(options), job, data_dir] {
    install_worker(target, options, job, data_dir);
  });
}

void start_create(CreateWizard& w, host::digitalocean::DropletRequest request, const std::filesystem::path& data_dir) {
  host::Job job = start_job(w, w.repaint);
  // The token travels as a self-wiping text and becomes a plain one only
  // on the worker, for the request.
  host::SecretText token(request.token);
  // The plain token is wiped before it is cleared, since clear alone sets the length to zero and
  // leaves the characters in the buffer.
  crypto::wipe(request.token.data(), request.token.capacity());
  request.token.clear();
  // The body is mutable because it writes the token back into its captured request and then moves
  // that request on, so it is good for one run only.
  start_setup(w.platform, job, [request = std::move(request), token = std::move(token), job, data_dir]() mutable {
    request.token = token.reveal();
    create_worker(std::move(request), data_dir, job);
  });
}

void start_retry(CreateWizard& w, const host::CreatedDroplet& droplet, const std::filesystem::path& data_dir) {
  // The name and the restore folder are copied here, on the GUI thread, because the worker may not
  // read the wizard.
  std::string name(text::trim_white_space(w.server_name));
  std::optional<std::filesystem::path> restore;
  if (w.restore) restore = w.restore->folder;
  host::Job job = start_job(w, w.repaint);
  start_setup(w.platform, job, [droplet, name = std::move(name), data_dir, restore = std::move(restore), job] {
    retry_worker(droplet, name, data_dir, restore, job);
  });
}

void start_delete(std::string_view token, std::uint64_t droplet_id, const std::filesystem::path& data_dir,
                  DeleteSlot& field, const RepaintCallback& repaint, const Platform& platform) {
  auto slot = std::make_shared<ResultSlot<Deletion>>();
  field = slot;
  host::SecretText trimmed(text::trim_white_space(token));
  auto failed = start_setup_thread(platform, [trimmed = std::move(trimmed), droplet_id, data_dir, slot, repaint] {
    delete_worker(trimmed, droplet_id, data_dir, slot, repaint);
  });
  if (failed) slot->put(Deletion(refused(*failed)));
}

void start_probe(std::string_view link, ProbeCell& field, const RepaintCallback& repaint, const Platform& platform) {
  auto slot = std::make_shared<ProbeSlot>();
  field = slot;
  auto failed =
      start_setup_thread(platform, [link = std::string(link), slot, repaint] { probe_worker(link, slot, repaint); });
  // A probe that could not start reads the same as one that failed.
  if (failed) slot->put(0);
}

}  // namespace tovra::app::create
