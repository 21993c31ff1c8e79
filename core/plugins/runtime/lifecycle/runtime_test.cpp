/*
 * Drives one Runtime per test through its owner, call, install, configuration, removal, restore
 * and close operations and checks the resulting states, maps and counters. The helpers build
 * plug-in ids, contents and text grants from a small integer. install, configure and call always
 * pass the current published or package revision as the expectation, so they succeed only against
 * the runtime's present state. The tests also pin the capacity limits and the id counter limit,
 * using the test hooks to reach the limits without issuing billions of ids.
 */
#include "plugins/runtime/lifecycle/runtime.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/state.h"

namespace qs::plugins::runtime::lifecycle {
namespace {

// Widens each char to a UTF-16 unit, which keeps its value because the decimal digits and the
// minus sign are ASCII.
std::u16string num(int i) {
  std::string s = std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

std::u16string id_of(int i) { return u"org.example.p" + num(i); }
// Builds a contribution in the "user.<pluginId>/<toolId>" form the grants expect.
std::u16string tool(int i, std::u16string_view t) { return u"user." + id_of(i) + u"/" + std::u16string(t); }

// A digest of 64 lowercase "a" units meets the hex rule of content_valid, so only the plug-in id
// and the version differ between contents.
PackageContent content(int i, std::u16string_view version = u"1.0.0") {
  return {id_of(i), std::u16string(64, u'a'), std::u16string(version)};
}

// Every grant built here has the text effect.
std::vector<ContributionGrant> grants(int i, std::initializer_list<std::u16string_view> tools) {
  std::vector<ContributionGrant> out;
  for (auto t : tools) out.push_back({tool(i, t), std::u16string(kEffectText)});
  return out;
}

class Lifecycle : public ::testing::Test {
 protected:
  // Resets core-wide state before each test, so the tests do not see state that an earlier test
  // left in the core.
  void SetUp() override { qs::runtime::reset_core_state(); }

  // Installs package i with the given tools through the whole record life.
  static void install(Runtime &rt, int i, std::initializer_list<std::u16string_view> tools,
                      std::u16string_view version = u"1.0.0") {
    // published_revision gives 0 for an id that was never published, so a first install expects 0
    // and a later one expects the last publishing record's id. An ASSERT failure here leaves only
    // this helper; the calling test keeps running.
    auto ticket = rt.prepare_install(content(i, version), rt.published_revision(id_of(i)), grants(i, tools));
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(ticket->health_complete(true));
    ASSERT_TRUE(ticket->begin_publish());
    ASSERT_TRUE(ticket->publish_complete(true));
  }

  static void configure(Runtime &rt, int i, bool enabled, std::initializer_list<std::u16string_view> tools) {
    // package_snapshot is dereferenced unchecked, so the package must be installed. A
    // configuration record starts ready, so this goes straight to publishing without a health
    // step.
    auto ticket = rt.prepare_configuration(id_of(i), rt.package_snapshot(id_of(i))->revision, enabled, grants(i, tools));
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(ticket->begin_publish());
    ASSERT_TRUE(ticket->publish_complete(true));
  }

  static ResultTicket call(Runtime &rt, const OwnerSnapshot &owner, int i, std::u16string_view t,
                           std::u16string_view invocation) {
    auto ticket = rt.open_call(owner, invocation, id_of(i), tool(i, t), rt.package_snapshot(id_of(i))->revision);
    EXPECT_TRUE(ticket);
    return *ticket;
  }
};

// content_valid refuses an uppercase hex digit, a 63-unit digest, an empty plug-in id and a
// 161-unit version, and accepts a 160-unit plug-in id.
TEST_F(Lifecycle, ContentAndGrantRules) {
  EXPECT_TRUE(content_valid(content(1)));
  PackageContent c = content(1);
  c.digest[3] = u'A';
  EXPECT_FALSE(content_valid(c));
  c = content(1);
  c.digest.pop_back();
  EXPECT_FALSE(content_valid(c));
  EXPECT_FALSE(content_valid({u"", std::u16string(64, u'0'), u"1"}));
  EXPECT_FALSE(content_valid({u"p", std::u16string(64, u'0'), std::u16string(161, u'1')}));
  EXPECT_TRUE(content_valid({std::u16string(160, u'p'), std::u16string(64, u'0'), u"1"}));

  // An empty grant list yields a present, empty map rather than a refusal.
  EXPECT_TRUE(checked_grants({}));
  EXPECT_FALSE(checked_grants({{u"a", u"e"}, {u"a", u"f"}}));
  EXPECT_FALSE(checked_grants({{u"a", u""}}));
  EXPECT_FALSE(checked_grants({{std::u16string(161, u'a'), u"e"}}));
  std::vector<ContributionGrant> many;
  // The contributions "t0" to "t64" are 65 distinct ones, one over the 64-grant limit; dropping
  // the last leaves exactly 64, which passes.
  for (int i = 0; i < 65; ++i) many.push_back({u"t" + num(i), u"e"});
  EXPECT_FALSE(checked_grants(many));
  many.pop_back();
  EXPECT_EQ(checked_grants(many)->size(), 64u);
}

TEST_F(Lifecycle, OwnerRevisionsAndCounters) {
  Runtime rt;
  struct Case {
    double revision;
    bool accepted;
  } cases[] = {{0, true}, {9007199254740990.0, true}, {9007199254740991.0, false}, {1.5, false}, {-1, false}};
  int capture = 1;
  for (const Case &c : cases) {
    EXPECT_EQ(rt.open_owner(capture, c.revision).has_value(), c.accepted) << c.revision;
    // The base owner sits at revision 1 on a capture the opens above never use, so only the target
    // revision decides whether update_owner succeeds.
    auto base = rt.open_owner(100 + capture, 1);
    ASSERT_TRUE(base);
    EXPECT_EQ(rt.update_owner(*base, c.revision).has_value(), c.accepted) << c.revision;
    ++capture;
  }
  EXPECT_FALSE(rt.open_owner(0, 1));
  // Capture 1 was opened by the first case at revision 0 and is still open.
  EXPECT_FALSE(rt.open_owner(1, 1)) << "capture already owned";

  // Sessions count across the whole core; ids across the runtime.
  Runtime other;
  auto a = rt.open_owner(50, 3);
  auto b = other.open_owner(50, 3);
  ASSERT_TRUE(a && b);
  // The two owners come from different runtimes, yet their sessions are consecutive because the
  // session counter is shared by the whole core.
  EXPECT_EQ(b->session, a->session + 1);
  auto updated = rt.update_owner(*a, 4);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->session, a->session);
  EXPECT_GT(updated->id, a->id);
  EXPECT_FALSE(rt.update_owner(*a, 5)) << "the old snapshot is no longer current";
  rt.close_owner(*a);
  EXPECT_TRUE(rt.owners().contains(50)) << "closing with an old snapshot does nothing";
  rt.close_owner(*updated);
  EXPECT_FALSE(rt.owners().contains(50));
  auto again = rt.open_owner(50, 4);
  ASSERT_TRUE(again);
  EXPECT_GT(again->session, updated->session) << "a reopened capture gets a new session";

  // At the limit no session is left; one below it, the last session can still be taken.
  preset_next_owner_session_for_testing(kIdLimit);
  EXPECT_FALSE(rt.open_owner(60, 1));
  preset_next_owner_session_for_testing(kIdLimit - 1);
  EXPECT_TRUE(rt.open_owner(60, 1));
  // With the runtime's id counter at its limit, both opening and updating refuse, because each
  // needs a new snapshot id.
  rt.preset_next_id_for_testing(kIdLimit);
  EXPECT_FALSE(rt.open_owner(61, 1));
  EXPECT_FALSE(rt.update_owner(*again, 9));
}

TEST_F(Lifecycle, AtMost64Owners) {
  Runtime rt;
  for (int c = 1; c <= 64; ++c) ASSERT_TRUE(rt.open_owner(c, 0)) << c;
  EXPECT_FALSE(rt.open_owner(65, 0));
  // Closing capture 7 frees one of the 64 owner slots.
  rt.close_owner(*rt.owners().find(7));
  EXPECT_TRUE(rt.open_owner(65, 0));
}

TEST_F(Lifecycle, CallsNeedACurrentOwnerAndAGrant) {
  Runtime rt;
  install(rt, 1, {u"a", u"b"});
  auto owner = *rt.open_owner(5, 0);
  // The package was installed by the runtime's first record, so this revision is 1.
  const int32_t revision = rt.package_snapshot(id_of(1))->revision;
  EXPECT_FALSE(rt.open_call(owner, u"x", id_of(1), tool(1, u"c"), revision)) << "no grant";
  EXPECT_FALSE(rt.open_call(owner, u"x", id_of(1), tool(1, u"a"), revision + 1)) << "other revision";
  EXPECT_FALSE(rt.open_call(owner, u"x", id_of(2), tool(2, u"a"), revision)) << "not installed";
  // Invocation ids must have 1 to 160 units: an empty one and one of 161 are refused, while 160 is
  // accepted just below.
  EXPECT_FALSE(rt.open_call(owner, u"", id_of(1), tool(1, u"a"), revision));
  EXPECT_FALSE(rt.open_call(owner, std::u16string(161, u'x'), id_of(1), tool(1, u"a"), revision));
  ResultTicket first = call(rt, owner, 1, u"a", std::u16string(160, u'x'));
  // Invocation ids are unique per owner session, whatever tool the call names.
  EXPECT_FALSE(rt.open_call(owner, std::u16string(160, u'x'), id_of(1), tool(1, u"b"), revision))
      << "same invocation id in the same owner session";
  EXPECT_EQ(first.record().effect, kEffectText);
  EXPECT_EQ(first.record().state, CallState::Running);

  // A new revision of the capture keeps the session: the old call goes stale, the id stays taken.
  auto updated = *rt.update_owner(owner, 1);
  // Updating the owner makes the running call stale at once, because its owner snapshot is no
  // longer current.
  EXPECT_EQ(first.record().state, CallState::Stale);
  // The session survived the update, so the invocation id stays taken.
  EXPECT_FALSE(rt.open_call(updated, std::u16string(160, u'x'), id_of(1), tool(1, u"a"), revision));
  EXPECT_FALSE(rt.open_call(owner, u"y", id_of(1), tool(1, u"a"), revision)) << "old owner snapshot";
  EXPECT_TRUE(rt.open_call(updated, u"y", id_of(1), tool(1, u"a"), revision));
}

TEST_F(Lifecycle, CallLifeFromRunToCommitAndPrune) {
  Runtime rt;
  install(rt, 1, {u"a"});
  auto owner = *rt.open_owner(5, 0);
  ResultTicket t = call(rt, owner, 1, u"a", u"c-1");
  EXPECT_FALSE(t.ready());
  // Setting the state alone is not enough: ready() also needs the host's end-of-run report.
  t.set_state(CallState::Ready);
  EXPECT_FALSE(t.commit()) << "not reported yet";
  t.report_finished();
  EXPECT_TRUE(t.ready());
  // A ready call that is not yet committed keeps the runtime from being quiescent.
  EXPECT_FALSE(rt.quiescent());
  EXPECT_TRUE(t.commit());
  EXPECT_EQ(t.record().state, CallState::Committed);
  EXPECT_TRUE(rt.quiescent());
  t.fail();
  EXPECT_EQ(t.record().state, CallState::Committed) << "a committed call cannot fail";
  // A committed and finished call is settled but stays recorded while its owner session lives.
  EXPECT_EQ(rt.calls().size(), 1u) << "settled calls of a live session stay";
  rt.close_owner(owner);
  // Closing the owner prunes its settled calls, and the ticket's shared record outlives the map
  // entry.
  EXPECT_TRUE(rt.calls().empty());
  EXPECT_EQ(t.record().state, CallState::Committed) << "the ticket still reads its record";

  // A stale call that is reported becomes "stale, reported" and is pruned once the session ended.
  auto owner2 = *rt.open_owner(6, 0);
  ResultTicket s = call(rt, owner2, 1, u"a", u"c-2");
  rt.close_owner(owner2);
  // Closing the owner turns the running call stale, but its record stays until the host reports
  // the end of the run.
  EXPECT_EQ(s.record().state, CallState::Stale);
  EXPECT_EQ(rt.calls().size(), 1u);
  EXPECT_FALSE(rt.quiescent());
  s.report_finished();
  EXPECT_EQ(s.record().state, CallState::StaleReported);
  // The report moves it to "stale, reported", and with its session gone it is pruned right away.
  EXPECT_TRUE(rt.calls().empty());
  EXPECT_TRUE(rt.quiescent());
}

TEST_F(Lifecycle, UnfinishedAndTotalCallCaps) {
  Runtime rt;
  install(rt, 1, {u"a"});
  auto owner = *rt.open_owner(5, 0);
  std::vector<ResultTicket> running;
  // 64 running calls reach the limit on unfinished calls.
  for (int i = 0; i < 64; ++i) running.push_back(call(rt, owner, 1, u"a", u"r-" + num(i)));
  // Stale calls still count until they are reported.
  owner = *rt.update_owner(owner, 1);
  EXPECT_EQ(running[0].record().state, CallState::Stale);
  // The revision 1 here is the first install's record id. Stale calls that are not reported still
  // count as unfinished, so the limit still refuses.
  EXPECT_FALSE(rt.open_call(owner, u"n", id_of(1), tool(1, u"a"), 1));
  running[0].report_finished();
  // One report frees one unfinished slot.
  EXPECT_TRUE(rt.open_call(owner, u"n", id_of(1), tool(1, u"a"), 1));

  // Settled calls of a capture that stays open fill the map up to 1,024 records.
  Runtime full;
  install(full, 1, {u"a"});
  auto keep = *full.open_owner(9, 0);
  for (int i = 0; i < 1024; ++i) {
    ResultTicket t = call(full, keep, 1, u"a", u"f-" + num(i));
    t.report_finished();
    // Reporting and then failing settles each call, so none counts as unfinished, but all 1,024
    // stay because the owner is open.
    t.fail();
  }
  EXPECT_EQ(full.calls().size(), 1024u);
  // The total of 1,024 call records is full even though nothing runs, which is why the runtime is
  // still quiescent.
  EXPECT_FALSE(full.open_call(keep, u"more", id_of(1), tool(1, u"a"), 1));
  EXPECT_TRUE(full.quiescent());
}

TEST_F(Lifecycle, PublicationsDecideWhichCallsStayCurrent) {
  Runtime rt;
  install(rt, 1, {u"a", u"b"});
  auto owner = *rt.open_owner(5, 0);
  ResultTicket a = call(rt, owner, 1, u"a", u"1");
  ResultTicket b = call(rt, owner, 1, u"b", u"2");

  // Switching tool b off leaves a's call current.
  configure(rt, 1, true, {u"a"});
  // A configuration that keeps a's grant unchanged leaves a's call current; only b, whose grant
  // was dropped, goes stale.
  EXPECT_EQ(a.record().state, CallState::Running);
  EXPECT_TRUE(rt.call_current(a.record()));
  EXPECT_EQ(b.record().state, CallState::Stale);
  // Switching it back on gives the grant a new generation; a keeps its own.
  configure(rt, 1, true, {u"a", u"b"});
  const PackageRecord &p = *rt.packages().find(id_of(1));
  // A configuration does not change the package generation, which stays the id of the first
  // install. Grant a keeps that install id, while the re-added grant b takes the newer
  // configuration record's id.
  EXPECT_EQ(p.generation, 1);
  EXPECT_EQ(p.grants.find(tool(1, u"a"))->generation, 1);
  EXPECT_GT(p.grants.find(tool(1, u"b"))->generation, 1);
  EXPECT_TRUE(rt.call_current(a.record()));

  // Switching the package off makes every call of it stale.
  configure(rt, 1, false, {u"a", u"b"});
  // Disabling the package makes every call of it stale, whatever its grant.
  EXPECT_EQ(a.record().state, CallState::Stale);
  configure(rt, 1, true, {u"a", u"b"});
  ResultTicket c = call(rt, owner, 1, u"a", u"3");
  // So does a reinstall, even of the same content.
  install(rt, 1, {u"a", u"b"});
  // A reinstall takes a new record id as the package generation, and calls that name the old
  // generation go stale even when the content is the same.
  EXPECT_EQ(c.record().state, CallState::Stale);
  EXPECT_NE(rt.package_snapshot(id_of(1))->generation, 1);
}

TEST_F(Lifecycle, InstallRecordStates) {
  Runtime rt;
  // A failed check abandons; a cancel request turns it into a cancellation.
  auto failed = rt.prepare_install(content(1), 0, {});
  EXPECT_FALSE(failed->health_complete(false));
  EXPECT_EQ(failed->record().state, InstallState::Abandoned);
  // The record is already abandoned, so a second health result is refused and changes nothing.
  EXPECT_FALSE(failed->health_complete(true)) << "only a record awaiting health is affected";
  // Before publishing, records hold no reservation, so several install records for the same
  // plug-in may exist at once.
  auto flagged = rt.prepare_install(content(1), 0, {});
  flagged->cancel();
  EXPECT_TRUE(flagged->record().cancel_requested);
  EXPECT_EQ(flagged->record().state, InstallState::AwaitingHealth);
  // A cancel request made while the check ran turns a passed check into a cancellation.
  EXPECT_FALSE(flagged->health_complete(true));
  EXPECT_EQ(flagged->record().state, InstallState::Cancelled);

  // A ready record that is cancelled ends at once; a publishing one keeps publishing.
  auto ready = rt.prepare_install(content(1), 0, {});
  ASSERT_TRUE(ready->health_complete(true));
  ready->cancel();
  EXPECT_EQ(ready->record().state, InstallState::Cancelled);
  // No record is left: the abandoned, flagged and ready records have all finished and been let go.
  EXPECT_TRUE(rt.installs().empty());
  auto publishing = rt.prepare_install(content(1), 0, {});
  ASSERT_TRUE(publishing->health_complete(true));
  ASSERT_TRUE(publishing->begin_publish());
  // begin_publish reserves the plug-in id under the publishing record's id, which blocks any new
  // install of that plug-in.
  EXPECT_EQ(*rt.reservations().find(id_of(1)), publishing->record().id);
  EXPECT_FALSE(rt.prepare_install(content(1), 0, {})) << "the plug-in id is reserved";
  // A publishing record only notes the request; the store's outcome still decides.
  publishing->cancel();
  EXPECT_EQ(publishing->record().state, InstallState::Publishing);
  EXPECT_TRUE(publishing->publish_complete(true));
  EXPECT_EQ(publishing->record().state, InstallState::Published);
  EXPECT_FALSE(publishing->publish_complete(true)) << "no longer publishing";
  EXPECT_TRUE(rt.reservations().empty());
  // The published value becomes the id of the record that published.
  EXPECT_EQ(rt.published_revision(id_of(1)), publishing->record().id);

  // A failed save leaves the package untouched.
  const PackageSnapshot before = *rt.package_snapshot(id_of(1));
  auto update = rt.prepare_install(content(1, u"2.0.0"), before.revision, {});
  ASSERT_TRUE(update->health_complete(true));
  ASSERT_TRUE(update->begin_publish());
  // The completion itself is accepted, but a failed save abandons the record and leaves the
  // package snapshot unchanged.
  EXPECT_TRUE(update->publish_complete(false));
  EXPECT_EQ(update->record().state, InstallState::Abandoned);
  EXPECT_EQ(*rt.package_snapshot(id_of(1)), before);

  // Another publication in between abandons a record whose expectation no longer holds.
  auto stale = rt.prepare_install(content(1, u"3.0.0"), before.revision, {});
  install(rt, 1, {}, u"4.0.0");
  // An install of another version published in between, so the revision this record expected no
  // longer holds and the passed check still abandons it.
  EXPECT_FALSE(stale->health_complete(true));
  EXPECT_EQ(stale->record().state, InstallState::Abandoned);
  EXPECT_FALSE(rt.prepare_install(content(1), before.revision, {})) << "stale expectation";
}

TEST_F(Lifecycle, ConfigurationAndRemovalRecords) {
  Runtime rt;
  // Configuration and removal require an installed package.
  EXPECT_FALSE(rt.prepare_configuration(id_of(1), 0, true, {}));
  EXPECT_FALSE(rt.prepare_removal(id_of(1), 0));
  install(rt, 1, {u"a"});
  const int32_t revision = rt.package_snapshot(id_of(1))->revision;
  EXPECT_FALSE(rt.prepare_configuration(id_of(1), revision + 1, true, {}));
  // The same contribution twice fails checked_grants, so the configuration is refused.
  EXPECT_FALSE(rt.prepare_configuration(id_of(1), revision, true, grants(1, {u"a", u"a"})));
  EXPECT_FALSE(rt.prepare_removal(id_of(1), revision + 1));
  auto config = rt.prepare_configuration(id_of(1), revision, true, grants(1, {u"a"}));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->record().state, InstallState::Ready);
  EXPECT_TRUE(config->record().is_configuration);
  ASSERT_TRUE(config->begin_publish());
  // The configuration holds the reservation while it publishes, so the removal is refused.
  EXPECT_FALSE(rt.prepare_removal(id_of(1), revision)) << "reserved";
  EXPECT_TRUE(config->publish_complete(true));

  auto removal = rt.prepare_removal(id_of(1), rt.package_snapshot(id_of(1))->revision);
  ASSERT_TRUE(removal);
  // A removal carries no content and publishes with the package switched off.
  EXPECT_FALSE(removal->record().content);
  EXPECT_FALSE(removal->record().enabled);
  ASSERT_TRUE(removal->begin_publish());
  EXPECT_TRUE(removal->publish_complete(true));
  EXPECT_FALSE(rt.package_snapshot(id_of(1)));
  // Removal deletes the package but keeps its published entry, now holding the removal record's
  // id.
  EXPECT_EQ(rt.published_revision(id_of(1)), removal->record().id) << "published entries stay";
}

TEST_F(Lifecycle, CapacityCountsNewIdsOnly) {
  Runtime rt;
  // 64 install records at once.
  std::vector<InstallTicket> open;
  // Contents 0 to 63 are 64 open install records, the limit on records in flight.
  for (int i = 0; i < 64; ++i) open.push_back(*rt.prepare_install(content(i), 0, {}));
  EXPECT_FALSE(rt.prepare_install(content(64), 0, {}));
  // Finishing them frees the record slots, so the installs below start with none in flight.
  for (auto &t : open) t.finish(InstallState::Cancelled);

  // 64 installed packages: a 65th id is refused, the installed ones may be installed again.
  for (int i = 0; i < 64; ++i) install(rt, i, {});
  // 64 installed packages fill the package limit for new ids, yet reinstalling installed id 3 is
  // accepted.
  EXPECT_FALSE(rt.prepare_install(content(64), 0, {}));
  install(rt, 3, {}, u"2.0.0");
  // Removing one makes room; the ids ever published stay counted.
  auto removal = rt.prepare_removal(id_of(0), rt.published_revision(id_of(0)));
  ASSERT_TRUE(removal && removal->begin_publish() && removal->publish_complete(true));
  // Removal frees a package slot even though id 0 stays among the published ids.
  install(rt, 64, {});

  // A reservation of a new id counts against the room of others.
  auto removal2 = rt.prepare_removal(id_of(1), rt.published_revision(id_of(1)));
  ASSERT_TRUE(removal2 && removal2->begin_publish() && removal2->publish_complete(true));
  // After removing id 1, 63 packages leave room for one new id. Both records may prepare and pass
  // their checks, since neither holds a reservation yet.
  auto first = rt.prepare_install(content(65), 0, {});
  auto second = rt.prepare_install(content(66), 0, {});
  ASSERT_TRUE(first && second && first->health_complete(true) && second->health_complete(true));
  EXPECT_TRUE(first->begin_publish());
  // The first reservation of a new id takes the last free slot, so the second is refused.
  EXPECT_FALSE(second->begin_publish());
}

TEST_F(Lifecycle, AtMost256PublishedIds) {
  Runtime rt;
  for (int i = 0; i < 256; ++i) {
    // Each package is removed right after its install, so the package limit is never hit and only
    // the published ids add up.
    install(rt, i, {});
    auto removal = rt.prepare_removal(id_of(i), rt.published_revision(id_of(i)));
    ASSERT_TRUE(removal && removal->begin_publish() && removal->publish_complete(true));
  }
  EXPECT_EQ(rt.published().size(), 256u);
  EXPECT_FALSE(rt.prepare_install(content(256), 0, {}));
  // An id already among the 256 published ones can still be installed.
  install(rt, 17, {});  // already published
}

TEST_F(Lifecycle, IdCounterLimitRefusesEveryNewRecord) {
  Runtime rt;
  install(rt, 1, {u"a"});
  auto owner = *rt.open_owner(5, 0);
  const int32_t revision = rt.package_snapshot(id_of(1))->revision;
  // One id below the limit, a single record can still be created and it takes that last id.
  rt.preset_next_id_for_testing(kIdLimit - 1);
  auto last = rt.prepare_install(content(2), 0, {});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->record().id, kIdLimit - 1);
  EXPECT_FALSE(rt.prepare_install(content(3), 0, {}));
  EXPECT_FALSE(rt.prepare_configuration(id_of(1), revision, true, {}));
  EXPECT_FALSE(rt.prepare_removal(id_of(1), revision));
  EXPECT_FALSE(rt.open_call(owner, u"x", id_of(1), tool(1, u"a"), revision));
  EXPECT_FALSE(rt.open_owner(6, 0));
  EXPECT_FALSE(rt.update_owner(owner, 1));
  // Every refused creation left the counter at the limit; it never wraps.
  EXPECT_EQ(rt.next_id(), kIdLimit);
}

TEST_F(Lifecycle, RestoreOnlyOnAFreshRuntime) {
  std::vector<RestoredPackage> list = {{content(1), true, grants(1, {u"a", u"b"})}, {content(2), true, {}}};
  Runtime twice;
  auto dup = list;
  dup.push_back({content(1), true, {}});
  // A duplicate plug-in id makes the whole restore fail, with no package kept and no id taken.
  EXPECT_FALSE(twice.restore(dup));
  EXPECT_TRUE(twice.packages().empty());
  EXPECT_EQ(twice.next_id(), 1);
  auto bad = list;
  bad[1].grants = grants(2, {u"x", u"x"});
  EXPECT_FALSE(twice.restore(bad));
  EXPECT_TRUE(twice.restore(list));
  EXPECT_FALSE(twice.restore(list));
  // Each restored package takes one id in list order: package 1 gets 1 and package 2 gets 2, so
  // the counter ends at 3.
  EXPECT_EQ(twice.next_id(), 3);
  const PackageRecord &second = *twice.packages().find(id_of(2));
  // A restored package's revision, generation, grant generations and published value are all the
  // id it was given.
  EXPECT_EQ(second.revision, 2);
  EXPECT_EQ(second.generation, 2);
  EXPECT_EQ(twice.packages().find(id_of(1))->grants.find(tool(1, u"b"))->generation, 1);
  EXPECT_EQ(twice.published_revision(id_of(2)), 2);

  Runtime used;
  ASSERT_TRUE(used.open_owner(1, 0));
  // Restore works only while no id has been issued, and opening an owner issues one.
  EXPECT_FALSE(used.restore(list)) << "an id was issued";
  Runtime big;
  std::vector<RestoredPackage> many;
  for (int i = 0; i < 65; ++i) many.push_back({content(i), true, {}});
  // 65 packages exceed the 64-package limit, while 64 restore.
  EXPECT_FALSE(big.restore(many));
  many.pop_back();
  EXPECT_TRUE(big.restore(many));
}

TEST_F(Lifecycle, BeginCloseStopsEverything) {
  Runtime rt;
  install(rt, 1, {u"a"});
  auto owner = *rt.open_owner(5, 0);
  ResultTicket running = call(rt, owner, 1, u"a", u"1");
  auto awaiting = rt.prepare_install(content(2), 0, {});
  auto ready = rt.prepare_install(content(3), 0, {});
  ASSERT_TRUE(ready->health_complete(true));
  auto publishing = rt.prepare_install(content(4), 0, {});
  ASSERT_TRUE(publishing->health_complete(true) && publishing->begin_publish());

  rt.begin_close();
  // begin_close makes running calls stale, flags records that await health or publish, and cancels
  // ready ones at once.
  EXPECT_EQ(running.record().state, CallState::Stale);
  EXPECT_TRUE(awaiting->record().cancel_requested);
  EXPECT_EQ(ready->record().state, InstallState::Cancelled);
  EXPECT_TRUE(publishing->record().cancel_requested);
  EXPECT_FALSE(rt.owner_current(owner));
  EXPECT_FALSE(rt.open_owner(6, 0));
  EXPECT_FALSE(rt.prepare_install(content(5), 0, {}));

  // The call is not yet reported and two records are still in flight.
  EXPECT_FALSE(rt.quiescent());
  running.report_finished();
  // The flagged record ends as cancelled when its check completes.
  EXPECT_FALSE(awaiting->health_complete(true));
  EXPECT_EQ(awaiting->record().state, InstallState::Cancelled);
  // The publishing record still keeps the runtime from being quiescent.
  EXPECT_FALSE(rt.quiescent());
  // A publication already under way still completes when the store saved it.
  EXPECT_TRUE(publishing->publish_complete(true));
  EXPECT_EQ(publishing->record().state, InstallState::Published);
  EXPECT_TRUE(rt.quiescent());
}

}  // namespace
}  // namespace qs::plugins::runtime::lifecycle
