/*
 * Keeps the plug-in lifecycle bookkeeping: capture owners, plug-in calls, and prepared installs,
 * configurations and removals that publish package records. Ids from take_id serve as owner ids,
 * call and install ids, package revisions and grant generations alike. When a call opens, it
 * copies its owner snapshot and the package's content, generation, grant generation and effect.
 * Every change to owners or packages runs invalidate_calls, which marks calls that no longer match
 * as stale. Install tickets move a record through health, reservation and publication, and
 * reservations_ lets one publication per plug-in id run at a time; begin_close stales the calls
 * and cancels or flags pending records.
 */
#include "plugins/runtime/lifecycle/runtime.h"

#include <cmath>

#include "runtime/state.h"

namespace qs::plugins::runtime::lifecycle {
namespace {

struct LifecycleState {
  // Held through core_state rather than by a Runtime, so owner sessions keep counting across
  // runtimes; they start at 1.
  int32_t next_owner_session = 1;
};

LifecycleState &state() { return qs::runtime::core_state().get<LifecycleState>(); }

// Accepts whole numbers from 0 to kMaxRevision; 2.5 fails the floor test, and NaN fails every
// comparison.
bool revision_valid(double revision) {
  return revision >= 0 && revision <= kMaxRevision && std::floor(revision) == revision;
}

// Measured in UTF-16 units; empty text always fails.
bool units_in(std::u16string_view text, size_t max) { return !text.empty() && text.size() <= max; }

// Exactly 64 lowercase hex digits; an uppercase letter fails.
bool digest_valid(std::u16string_view digest) {
  if (digest.size() != 64) return false;
  for (char16_t u : digest) {
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
  }
  return true;
}

}  // namespace

bool content_valid(const PackageContent &content) {
  return units_in(content.plugin_id, 160) && units_in(content.version, 160) && digest_valid(content.digest);
}

// All or nothing: more than 64 grants, an empty or overlong contribution or effect, or a
// contribution named twice refuses the whole list. The result keeps the input order.
std::optional<Grants> checked_grants(const std::vector<ContributionGrant> &grants) {
  if (grants.size() > 64) return std::nullopt;
  Grants checked;
  for (const ContributionGrant &g : grants) {
    if (!units_in(g.contribution, 160) || !units_in(g.effect, 160) || checked.contains(g.contribution)) {
      return std::nullopt;
    }
    checked.set(g.contribution, g.effect);
  }
  return checked;
}

int32_t next_owner_session() { return state().next_owner_session; }
void preset_next_owner_session_for_testing(int32_t next) { state().next_owner_session = next; }

// ---- tests ----

bool Runtime::owner_current(const OwnerSnapshot &snapshot) const {
  // While closing, no owner counts as current, which lets begin_close stale every open call at
  // once.
  if (closing_) return false;
  const OwnerSnapshot *current = owners_.find(snapshot.capture);
  return current != nullptr && *current == snapshot;
}

bool Runtime::call_current(const CallRecord &call) const {
  if (!owner_current(call.owner)) return false;
  const PackageRecord *package = packages_.find(call.content.plugin_id);
  // The package must still be enabled, with the content and generation it had when the call
  // opened; a publication that is not a configuration gives the package a new generation.
  if (package == nullptr || !package->enabled || package->content != call.content ||
      package->generation != call.generation) {
    return false;
  }
  const GrantRecord *grant = package->grants.find(call.contribution);
  // The grant must keep the same effect and generation, so a configuration that changes one tool's
  // effect stales only that tool's calls.
  return grant != nullptr && grant->effect == call.effect && grant->generation == call.grant_generation;
}

bool Runtime::quiescent() const {
  // Any install record still pending, or any unsettled call, keeps the runtime busy.
  if (!installs_.empty()) return false;
  for (const auto &[id, call] : calls_) {
    if (!call->settled()) return false;
  }
  return true;
}

std::optional<PackageSnapshot> Runtime::package_snapshot(std::u16string_view plugin_id) const {
  const PackageRecord *package = packages_.find(plugin_id);
  if (package == nullptr) return std::nullopt;
  return PackageSnapshot{package->content, package->revision, package->generation, package->enabled};
}

int32_t Runtime::published_revision(std::u16string_view plugin_id) const {
  const int32_t *revision = published_.find(plugin_id);
  // A never-published id reports 0, the revision a first install must expect.
  return revision == nullptr ? 0 : *revision;
}

// ---- owners ----

std::optional<OwnerSnapshot> Runtime::open_owner(int32_t capture, double revision) {
  // Refused for a non-positive capture, a capture that already has an owner, a full owner table,
  // or exhausted sessions or ids; no counter moves on refusal.
  if (capture <= 0 || closing_ || !revision_valid(revision) || owners_.contains(capture) ||
      owners_.size() >= kMaxOwners || state().next_owner_session >= kIdLimit || !ids_left()) {
    return std::nullopt;
  }
  // The session stays with the capture for the owner's whole life, while the id from take_id
  // changes on every update.
  OwnerSnapshot snapshot{capture, state().next_owner_session++, take_id(), revision};
  owners_.set(capture, snapshot);
  return snapshot;
}

std::optional<OwnerSnapshot> Runtime::update_owner(const OwnerSnapshot &snapshot, double revision) {
  if (!owner_current(snapshot) || !revision_valid(revision) || !ids_left()) return std::nullopt;
  // The fresh id makes the caller's old snapshot compare unequal, so calls opened under it fail
  // call_current and are staled just below.
  OwnerSnapshot updated{snapshot.capture, snapshot.session, take_id(), revision};
  owners_.set(snapshot.capture, updated);
  invalidate_calls();
  return updated;
}

void Runtime::close_owner(const OwnerSnapshot &snapshot) {
  const OwnerSnapshot *current = owners_.find(snapshot.capture);
  // A stale snapshot closes nothing, so a late close cannot end a newer owner of the same capture.
  if (current == nullptr || !(*current == snapshot)) return;
  owners_.erase(snapshot.capture);
  invalidate_calls();
  // Pruning after invalidation drops the ended session's settled calls at once; unsettled ones
  // wait for report_finished or fail.
  prune_closed_calls();
}

// ---- calls ----

std::optional<ResultTicket> Runtime::open_call(const OwnerSnapshot &owner, std::u16string_view invocation_id,
                                               std::u16string_view plugin_id, std::u16string_view contribution,
                                               int32_t expected_revision) {
  if (!owner_current(owner) || !units_in(invocation_id, kMaxInvocationUnits) || calls_.size() >= kMaxCallRecords) {
    return std::nullopt;
  }
  const PackageRecord *package = packages_.find(plugin_id);
  // The caller's expected revision must equal the package's current one, so a call cannot open
  // against a package state it has not seen.
  if (package == nullptr || !package->enabled || package->revision != expected_revision) return std::nullopt;
  const GrantRecord *grant = package->grants.find(contribution);
  if (grant == nullptr) return std::nullopt;
  size_t unfinished = 0;
  for (const auto &[id, call] : calls_) {
    if (!call->finished) ++unfinished;
    // Invocation ids must be unique within an owner session across every retained call, finished
    // or not.
    if (call->owner.session == owner.session && call->invocation_id == invocation_id) return std::nullopt;
  }
  // The unfinished count is only known after the scan, so its limit is checked here.
  if (unfinished >= kMaxUnfinishedCalls || !ids_left()) return std::nullopt;
  auto record = std::make_shared<CallRecord>();
  record->id = take_id();
  record->invocation_id = std::u16string(invocation_id);
  // These copies are what call_current later compares with the live package and grant.
  record->content = package->content;
  record->generation = package->generation;
  record->grant_generation = grant->generation;
  record->contribution = std::u16string(contribution);
  record->effect = grant->effect;
  record->owner = owner;
  calls_.emplace(record->id, record);
  return ResultTicket(*this, std::move(record));
}

void Runtime::invalidate_calls() {
  for (const auto &[id, call] : calls_) {
    // Calls at or past Committed are never touched. A call not yet reported finished becomes
    // Stale, and report_finished later turns that into StaleReported.
    if (call->state < CallState::Committed && !call_current(*call)) {
      call->state = call->finished ? CallState::StaleReported : CallState::Stale;
    }
  }
}

void Runtime::prune_closed_calls() {
  for (auto it = calls_.begin(); it != calls_.end();) {
    const CallRecord &call = *it->second;
    const OwnerSnapshot *owner = owners_.find(call.owner.capture);
    // A session has ended when its capture has no owner or has reopened under a new session; an
    // update keeps the session, so it prunes nothing.
    const bool session_ended = owner == nullptr || owner->session != call.owner.session;
    // Only settled calls are erased; the rest stay so their tickets can still report.
    it = session_ended && call.settled() ? calls_.erase(it) : std::next(it);
  }
}

void ResultTicket::report_finished() {
  // Repeated reports do nothing.
  if (record_->finished) return;
  record_->finished = true;
  if (record_->state == CallState::Stale) record_->state = CallState::StaleReported;
  runtime_->prune_closed_calls();
}

void ResultTicket::fail() {
  // A call that has reached Committed cannot be failed.
  if (record_->state >= CallState::Committed) return;
  record_->state = CallState::Failed;
  runtime_->prune_closed_calls();
}

bool ResultTicket::ready() const {
  // Currency is rechecked against the live records, so a change published after the call opened
  // blocks the commit.
  return record_->state == CallState::Ready && record_->finished && runtime_->call_current(*record_);
}

bool ResultTicket::commit() {
  if (!ready()) return false;
  record_->state = CallState::Committed;
  return true;
}

// ---- install, configuration and removal records ----

std::optional<InstallTicket> Runtime::prepare_install(const PackageContent &content, int32_t expected,
                                                      const std::vector<ContributionGrant> &grants) {
  const std::u16string &id = content.plugin_id;
  if (closing_ || !content_valid(content) || installs_.size() >= kMaxInstalls) return std::nullopt;
  // A new plug-in id needs room in published_, but republishing an id already listed there does
  // not.
  if (published_.size() >= kMaxPublished && !published_.contains(id)) return std::nullopt;
  // The expected revision must be the published one (0 for a never-published id), and no
  // publication may hold the id.
  if (published_revision(id) != expected || reservations_.contains(id)) return std::nullopt;
  if (!packages_.contains(id) && packages_.size() >= kMaxPackages) return std::nullopt;
  std::optional<Grants> checked = checked_grants(grants);
  if (!checked || !ids_left()) return std::nullopt;
  auto record = std::make_shared<InstallRecord>();
  record->id = take_id();
  record->plugin_id = id;
  record->expected = expected;
  record->content = content;
  // Unlike configuration and removal records, an install is not set to Ready here; it keeps
  // InstallRecord's default state.
  record->enabled = true;
  record->grants = std::move(*checked);
  installs_.emplace(record->id, record);
  return InstallTicket(*this, std::move(record));
}

std::optional<InstallTicket> Runtime::prepare_configuration(std::u16string_view plugin_id, int32_t expected_revision,
                                                            bool enabled,
                                                            const std::vector<ContributionGrant> &grants) {
  const PackageRecord *package = packages_.find(plugin_id);
  if (package == nullptr || closing_ || installs_.size() >= kMaxInstalls || reservations_.contains(plugin_id) ||
      package->revision != expected_revision) {
    return std::nullopt;
  }
  std::optional<Grants> checked = checked_grants(grants);
  if (!checked || !ids_left()) return std::nullopt;
  auto record = std::make_shared<InstallRecord>();
  record->id = take_id();
  record->plugin_id = std::u16string(plugin_id);
  record->expected = expected_revision;
  record->content = package->content;
  record->is_configuration = true;
  record->enabled = enabled;
  record->grants = std::move(*checked);
  // Configurations and removals start in Ready, the state begin_publish accepts.
  record->state = InstallState::Ready;
  installs_.emplace(record->id, record);
  return InstallTicket(*this, std::move(record));
}

std::optional<InstallTicket> Runtime::prepare_removal(std::u16string_view plugin_id, int32_t expected_revision) {
  if (closing_ || installs_.size() >= kMaxInstalls || !packages_.contains(plugin_id) ||
      published_revision(plugin_id) != expected_revision || reservations_.contains(plugin_id) || !ids_left()) {
    return std::nullopt;
  }
  // A removal record carries no content, which publish_complete reads as erasing the package.
  auto record = std::make_shared<InstallRecord>();
  record->id = take_id();
  record->plugin_id = std::u16string(plugin_id);
  record->expected = expected_revision;
  record->state = InstallState::Ready;
  installs_.emplace(record->id, record);
  return InstallTicket(*this, std::move(record));
}

void Runtime::finish(InstallRecord &record, InstallState state) {
  record.state = state;
  installs_.erase(record.id);
  const int32_t *holder = reservations_.find(record.plugin_id);
  // The reservation is released only when this record holds it, so finishing a record that never
  // began publishing leaves another record's reservation alone.
  if (holder != nullptr && *holder == record.id) reservations_.erase(record.plugin_id);
}

bool InstallTicket::health_complete(bool passed) {
  InstallRecord &r = *record_;
  if (r.state != InstallState::AwaitingHealth) return false;
  // Cancellation or closing wins over the health result.
  if (r.cancel_requested || runtime_->closing_) {
    finish(InstallState::Cancelled);
  } else if (!passed) {
    finish(InstallState::Abandoned);
  } else if (runtime_->published_revision(r.plugin_id) == r.expected) {
    r.state = InstallState::Ready;
  } else {
    finish(InstallState::Abandoned);
  }
  // True only when the record advanced to Ready.
  return r.state == InstallState::Ready;
}

bool InstallTicket::begin_publish() {
  Runtime &rt = *runtime_;
  const InstallRecord &r = *record_;
  if (r.state != InstallState::Ready || rt.closing_ || r.cancel_requested ||
      rt.published_revision(r.plugin_id) != r.expected || rt.reservations_.contains(r.plugin_id)) {
    return false;
  }
  // A removal skips the room check because it frees a slot rather than taking one.
  if (r.content) {
    // Room for one more installed and one more published plug-in id, counting the ids that
    // other publications have reserved.
    size_t installed = rt.packages_.size();
    size_t published = rt.published_.size();
    // Each reserved id not yet installed or published counts as if it were. For example, with
    // kMaxPackages - 1 packages and one reservation for a new id, installed reaches kMaxPackages,
    // so yet another new id is refused.
    for (const auto &[id, holder] : rt.reservations_) {
      if (!rt.packages_.contains(id)) ++installed;
      if (!rt.published_.contains(id)) ++published;
    }
    if (!rt.packages_.contains(r.plugin_id) && installed >= kMaxPackages) return false;
    if (!rt.published_.contains(r.plugin_id) && published >= kMaxPublished) return false;
  }
  // From here until finish, this record holds the id, which blocks other begin_publish calls and
  // new preparations for it.
  rt.reservations_.set(r.plugin_id, r.id);
  record_->state = InstallState::Publishing;
  return true;
}

bool InstallTicket::publish_complete(bool saved) {
  Runtime &rt = *runtime_;
  InstallRecord &r = *record_;
  const int32_t *holder = rt.reservations_.find(r.plugin_id);
  if (r.state != InstallState::Publishing || holder == nullptr || *holder != r.id) return false;
  if (!saved) {
    // A failed save still consumes the completion and returns true: the outcome is Cancelled when
    // closing and Abandoned otherwise.
    finish(rt.closing_ ? InstallState::Cancelled : InstallState::Abandoned);
    return true;
  }
  // The record's own id becomes both the published revision and, below, the package revision.
  rt.published_.set(r.plugin_id, r.id);
  if (r.content) {
    const PackageRecord *old = rt.packages_.find(r.plugin_id);
    // A tool change that keeps the package switch keeps the generations of grants it leaves
    // alone, so only the calls of changed tools go stale.
    const bool keeps = old != nullptr && r.is_configuration && old->enabled == r.enabled;
    PackageRecord package;
    package.content = *r.content;
    package.revision = r.id;
    package.generation = old != nullptr && r.is_configuration ? old->generation : r.id;
    package.enabled = r.enabled;
    for (const auto &[contribution, effect] : r.grants) {
      const GrantRecord *previous = keeps ? old->grants.find(contribution) : nullptr;
      // For example, a configuration that leaves the switch on and keeps grant "a" at its effect
      // keeps a's generation. A grant whose effect changed, or every grant when the switch flips,
      // takes r.id.
      const bool same = previous != nullptr && previous->effect == effect;
      package.grants.set(contribution, GrantRecord{effect, same ? previous->generation : r.id});
    }
    rt.packages_.set(r.plugin_id, std::move(package));
  } else {
    rt.packages_.erase(r.plugin_id);
  }
  // Runs after the package record is replaced or erased, so calls are compared with the new state.
  rt.invalidate_calls();
  finish(InstallState::Published);
  return true;
}

void InstallTicket::cancel() {
  // Records waiting on an outside step are only flagged, for health_complete and begin_publish to
  // act on. A Ready record ends at once, and finished records ignore the request.
  switch (record_->state) {
    case InstallState::AwaitingHealth:
    case InstallState::Publishing: record_->cancel_requested = true; break;
    case InstallState::Ready: finish(InstallState::Cancelled); break;
    default: break;
  }
}

void InstallTicket::finish(InstallState state) { runtime_->finish(*record_, state); }

// ---- whole runtime ----

bool Runtime::restore(const std::vector<RestoredPackage> &packages) {
  // Allowed once, and only while not closing and before any id has been taken.
  if (closing_ || restored_ || next_id_ != 1 || packages.size() > kMaxPackages) return false;
  // The map is built locally and assigned only after every package passes, so a bad entry leaves
  // the runtime unchanged.
  OrderedMap<std::u16string, PackageRecord> restored;
  for (const RestoredPackage &p : packages) {
    std::optional<Grants> checked = checked_grants(p.grants);
    if (!content_valid(p.content) || restored.contains(p.content.plugin_id) || !checked) return false;
    // Packages get numbers 1, 2, 3 in list order, each used as its revision, its generation and
    // its grants' generation.
    const auto number = static_cast<int32_t>(restored.size() + 1);
    PackageRecord record;
    record.content = p.content;
    record.revision = number;
    record.generation = number;
    record.enabled = p.enabled;
    for (const auto &[contribution, effect] : *checked) record.grants.set(contribution, GrantRecord{effect, number});
    restored.set(p.content.plugin_id, std::move(record));
  }
  for (const auto &[id, record] : restored) published_.set(id, record.revision);
  packages_ = std::move(restored);
  // next_id_ continues after the last restored number, for example 4 after three packages.
  next_id_ = static_cast<int32_t>(packages.size() + 1);
  restored_ = true;
  return true;
}

void Runtime::begin_close() {
  // Set before invalidating, so owner_current fails for every owner and every call ordered before
  // Committed goes stale.
  closing_ = true;
  invalidate_calls();
  std::vector<std::shared_ptr<InstallRecord>> records;
  // Copied first because finish erases from installs_ while the loop runs.
  for (const auto &[id, record] : installs_) records.push_back(record);
  for (const auto &record : records) {
    if (record->state == InstallState::Ready) {
      finish(*record, InstallState::Cancelled);
    } else if (record->state == InstallState::AwaitingHealth || record->state == InstallState::Publishing) {
      // In-flight records are only flagged; health_complete cancels them, and a failed save in
      // publish_complete ends as Cancelled while closing.
      record->cancel_requested = true;
    }
  }
}

}  // namespace qs::plugins::runtime::lifecycle
