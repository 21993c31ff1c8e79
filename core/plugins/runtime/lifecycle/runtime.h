// The bookkeeping of one plug-in application: installed packages with their grants, the
// install, tool-change and removal records in flight, the capture owners and the plug-in
// calls. It only answers yes or no; the application turns the answers into replies.
//
// Every record remembers the ids that were current when it was made (package revision and
// generation, grant generation, owner snapshot) and may complete only while they still are.
// Nothing is cancelled by force: a record that lost its basis turns stale and is refused when
// it tries to complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/runtime/lifecycle/ordered_map.h"

namespace qs::plugins::runtime::lifecycle {

// Counters refuse once they reach this value; nothing wraps.
inline constexpr int32_t kIdLimit = 2147483647;
inline constexpr size_t kMaxPackages = 64;
inline constexpr size_t kMaxPublished = 256;
inline constexpr size_t kMaxInstalls = 64;
inline constexpr size_t kMaxOwners = 64;
inline constexpr size_t kMaxCallRecords = 1024;
inline constexpr size_t kMaxUnfinishedCalls = 64;
inline constexpr size_t kMaxInvocationUnits = 160;
// The largest document revision an owner may be taken at (one below 2^53 - 1).
inline constexpr double kMaxRevision = 9007199254740990.0;

inline constexpr std::u16string_view kEffectText = u"result.text";
inline constexpr std::u16string_view kEffectAnnotations = u"capture.annotations.add";

struct PackageContent {
  std::u16string plugin_id;
  std::u16string digest;
  std::u16string version;

  friend bool operator==(const PackageContent &, const PackageContent &) = default;
};

// Plug-in id and version of 1 to 160 units, digest of exactly 64 of "0"-"9" and "a"-"f".
bool content_valid(const PackageContent &content);

struct ContributionGrant {
  std::u16string contribution;  // "user.<pluginId>/<toolId>"
  std::u16string effect;        // kEffectText or kEffectAnnotations
};

// contribution -> effect
using Grants = OrderedMap<std::u16string, std::u16string>;

// At most 64 grants, each contribution and effect of 1 to 160 units, no contribution twice.
std::optional<Grants> checked_grants(const std::vector<ContributionGrant> &grants);

struct GrantRecord {
  std::u16string effect;
  int32_t generation = 0;  // id of the record that created or last changed the grant
};

struct PackageRecord {
  PackageContent content;
  int32_t revision = 0;    // id of the record that last published the package
  int32_t generation = 0;  // id of the install that brought this content
  bool enabled = false;
  OrderedMap<std::u16string, GrantRecord> grants;
};

struct PackageSnapshot {
  PackageContent content;
  int32_t revision = 0;
  int32_t generation = 0;
  bool enabled = false;

  friend bool operator==(const PackageSnapshot &, const PackageSnapshot &) = default;
};

struct OwnerSnapshot {
  int32_t capture = 0;  // image-session handle
  int32_t session = 0;  // from the core-wide owner session counter
  int32_t id = 0;       // from the runtime's id counter
  double revision = 0;  // document revision the snapshot was taken at

  friend bool operator==(const OwnerSnapshot &, const OwnerSnapshot &) = default;
};

struct RestoredPackage {
  PackageContent content;
  bool enabled = true;
  std::vector<ContributionGrant> grants;
};

enum class InstallState : int32_t {
  AwaitingHealth = 0,
  Ready = 1,
  Publishing = 2,
  Published = 3,
  Abandoned = 4,
  Cancelled = 5,
};

struct InstallRecord {
  int32_t id = 0;
  std::u16string plugin_id;
  int32_t expected = 0;  // the plug-in's `published` value that must still hold
  std::optional<PackageContent> content;  // none for a removal
  bool is_configuration = false;
  bool enabled = false;  // the package switch after publication
  Grants grants;         // empty for a removal
  InstallState state = InstallState::AwaitingHealth;
  bool cancel_requested = false;
};

enum class CallState : int32_t {
  Running = 0,
  Ready = 1,
  Committed = 2,
  Failed = 3,
  Stale = 4,
  StaleReported = 5,
};

struct CallRecord {
  int32_t id = 0;
  std::u16string invocation_id;
  PackageContent content;
  int32_t generation = 0;
  int32_t grant_generation = 0;
  std::u16string contribution;
  std::u16string effect;
  OwnerSnapshot owner;
  CallState state = CallState::Running;
  bool finished = false;  // the host reported the end of the worker run

  // Finished with state committed or beyond.
  bool settled() const { return finished && state >= CallState::Committed; }
};

class Runtime;

// The capability to move one install, configuration or removal record through its states.
// It still reads its record after the runtime has let go of it.
class InstallTicket {
 public:
  InstallTicket(Runtime &runtime, std::shared_ptr<InstallRecord> record)
      : runtime_(&runtime), record_(std::move(record)) {}

  const InstallRecord &record() const { return *record_; }

  // Ends the health check of a record that awaits it; true when the record became ready.
  bool health_complete(bool passed);
  // Reserves the plug-in id and makes a ready record publishing.
  bool begin_publish();
  // Completes a publishing record that holds its reservation with the store's outcome.
  bool publish_complete(bool saved);
  // Flags a record awaiting health or publishing; finishes a ready one as cancelled.
  void cancel();
  // Sets the final state and lets go of the record and its reservation.
  void finish(InstallState state);

 private:
  Runtime *runtime_;
  std::shared_ptr<InstallRecord> record_;
};

// The capability to report and complete one plug-in call.
class ResultTicket {
 public:
  ResultTicket(Runtime &runtime, std::shared_ptr<CallRecord> record)
      : runtime_(&runtime), record_(std::move(record)) {}

  const CallRecord &record() const { return *record_; }

  // The host reported the end of the worker run (once).
  void report_finished();
  // A call that has not committed or failed fails.
  void fail();
  // Ready, reported and still current.
  bool ready() const;
  // Commits a ready call; false and no change otherwise.
  bool commit();
  // For the call operations that judge the output themselves (ready, failed or stale).
  void set_state(CallState state) { record_->state = state; }

 private:
  Runtime *runtime_;
  std::shared_ptr<CallRecord> record_;
};

class Runtime {
 public:
  Runtime() = default;
  // Tickets point at their runtime.
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  // Tests; they change nothing.
  bool owner_current(const OwnerSnapshot &snapshot) const;
  bool call_current(const CallRecord &call) const;
  bool quiescent() const;
  std::optional<PackageSnapshot> package_snapshot(std::u16string_view plugin_id) const;

  // Owners.
  std::optional<OwnerSnapshot> open_owner(int32_t capture, double revision);
  std::optional<OwnerSnapshot> update_owner(const OwnerSnapshot &snapshot, double revision);
  void close_owner(const OwnerSnapshot &snapshot);

  // Calls.
  std::optional<ResultTicket> open_call(const OwnerSnapshot &owner, std::u16string_view invocation_id,
                                        std::u16string_view plugin_id, std::u16string_view contribution,
                                        int32_t expected_revision);
  void invalidate_calls();
  void prune_closed_calls();

  // Install, configuration and removal records.
  std::optional<InstallTicket> prepare_install(const PackageContent &content, int32_t expected,
                                               const std::vector<ContributionGrant> &grants);
  std::optional<InstallTicket> prepare_configuration(std::u16string_view plugin_id, int32_t expected_revision,
                                                     bool enabled, const std::vector<ContributionGrant> &grants);
  std::optional<InstallTicket> prepare_removal(std::u16string_view plugin_id, int32_t expected_revision);

  // Whole runtime.
  bool restore(const std::vector<RestoredPackage> &packages);
  void begin_close();

  // Read access for the application and tests.
  bool closing() const { return closing_; }
  bool restored() const { return restored_; }
  int32_t next_id() const { return next_id_; }
  const OrderedMap<std::u16string, PackageRecord> &packages() const { return packages_; }
  const OrderedMap<std::u16string, int32_t> &published() const { return published_; }
  // The plug-in's `published` value; 0 when it has none.
  int32_t published_revision(std::u16string_view plugin_id) const;
  const std::map<int32_t, std::shared_ptr<InstallRecord>> &installs() const { return installs_; }
  const OrderedMap<std::u16string, int32_t> &reservations() const { return reservations_; }
  const OrderedMap<int32_t, OwnerSnapshot> &owners() const { return owners_; }
  const std::map<int32_t, std::shared_ptr<CallRecord>> &calls() const { return calls_; }

  // Test hook: moves the id counter so that its limit can be reached without billions of ids.
  void preset_next_id_for_testing(int32_t next) { next_id_ = next; }

 private:
  friend class InstallTicket;
  friend class ResultTicket;

  bool ids_left() const { return next_id_ < kIdLimit; }
  int32_t take_id() { return next_id_++; }
  void finish(InstallRecord &record, InstallState state);

  OrderedMap<std::u16string, PackageRecord> packages_;
  OrderedMap<std::u16string, int32_t> published_;
  std::map<int32_t, std::shared_ptr<InstallRecord>> installs_;  // ids only grow: key order is insertion order
  OrderedMap<std::u16string, int32_t> reservations_;
  OrderedMap<int32_t, OwnerSnapshot> owners_;
  std::map<int32_t, std::shared_ptr<CallRecord>> calls_;  // likewise
  int32_t next_id_ = 1;
  bool restored_ = false;
  bool closing_ = false;
};

// The owner session counter, one for the whole core; it starts at 1 when the core starts.
int32_t next_owner_session();
// Test hook: moves that counter.
void preset_next_owner_session_for_testing(int32_t next);

}  // namespace qs::plugins::runtime::lifecycle
