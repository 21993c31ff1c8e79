// Crash injection into the plug-in store's writers. The store is built here with a shim that
// is asked before every system call: a sweep fails, or kills the writer at, each call of an
// index replacement and a package publication in turn. After each, readers must see the old
// or the new bytes, never a partial file, and the next writer must succeed (a killed writer's
// lock dies with it). A last test kills a forked writer at random moments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "quobi/plugin_native.h"

namespace {

namespace fs = std::filesystem;

enum class Fault { kNone, kCount, kFail, kKill };
Fault g_fault = Fault::kNone;
int g_calls = 0;
int g_target = 0;
std::string g_injected_call;

}  // namespace

// Called by the store before each system call with that call's name. Calls are counted from 1, so
// a target of 3 acts on the third call of the write; in kCount mode the target stays 0 and never
// matches, so every call passes and only the tally grows.
extern "C" int qs_plugin_store_fault(const char *call) {
  if (g_fault == Fault::kNone) {
    return 0;
  }
  // The counter advances on every call before the comparison, so after a kCount run g_calls holds
  // the total number of calls that write made.
  if (++g_calls != g_target) {
    return 0;
  }
  g_injected_call = call;
  if (g_fault == Fault::kKill) {
    // SIGKILL cannot be caught, so the writer dies at this call with no cleanup of its own, just
    // as in a crash; the return below is never reached in kill mode.
    kill(getpid(), SIGKILL);
  }
  // Only kFail and kKill can get here, and only kFail hands back an error; the store sees EIO as
  // the outcome of the named call.
  return g_fault == Fault::kFail ? EIO : 0;
}

namespace {

// Both digests are 64 lower-case hexadecimal characters, so the store accepts them.
const std::string kDigest(64, 'c');
const std::string kOtherDigest(64, 'd');

// Passes a string's bytes to the C interface as uint8_t without copying them.
const uint8_t *U8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// What a reader sees: absent, or the bytes. Any other answer fails the test.
struct Seen {
  // Absence is represented as present == false with empty bytes, so two absent results compare
  // equal.
  bool present = false;
  std::string bytes;
  bool operator==(const Seen &) const = default;
};

// Code 0 means present and 1 means absent; any other code fails the running test but still yields
// an absent Seen, so the caller's comparison reports where it happened.
Seen ReadBack(const std::string &root, bool package) {
  PluginStoreBytes out{};
  PluginStoreError error{};
  const int code = package ? qs_plugin_store_read_zip(root.c_str(), kDigest.c_str(), &out, &error)
                           : qs_plugin_store_read_snapshot(root.c_str(), &out, &error);
  EXPECT_TRUE(code == 0 || code == 1) << code << " " << error.message;
  Seen seen{code == 0, std::string(reinterpret_cast<const char *>(out.data), out.length)};
  qs_plugin_store_bytes_free(&out);
  return seen;
}

int Replace(const std::string &root, const Seen &expected, const std::string &next) {
  PluginStoreError error{};
  // An expectation of absence carries empty bytes, which is why a default Seen stands for "no
  // index yet".
  return qs_plugin_store_replace_snapshot(root.c_str(), expected.present, U8(expected.bytes),
                                          expected.bytes.size(), U8(next), next.size(), &error);
}

int Stage(const std::string &root, const std::string &digest, const std::string &zip) {
  PluginStoreError error{};
  return qs_plugin_store_stage_zip(root.c_str(), digest.c_str(), U8(zip), zip.size(), &error);
}

// Counts names beginning with ".stage-" in the root and in "packages"; rfind at position 0 is a
// prefix test, and a folder that does not exist counts as zero.
int CountStagingFiles(const std::string &root) {
  int count = 0;
  for (const std::string &dir : {root, root + "/packages"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto &entry : fs::directory_iterator(dir)) {
      count += entry.path().filename().string().rfind(".stage-", 0) == 0;
    }
  }
  return count;
}

struct Scenario {
  const char *label;
  bool package;
  std::function<void(const std::string &root)> setup;
  // before is what a reader must see if the write did not take effect, after is what it must see
  // if it did.
  Seen before;
  Seen after;
  std::function<int(const std::string &root)> write;
};

// The old and new lengths differ, so a file that mixed or cut off either one would equal neither.
const std::string kOld = "old index " + std::string(5000, 'o');
const std::string kNew = "new index " + std::string(9000, 'n');
const std::string kZip = "PK package " + std::string(20000, 'z');

// In "package beside another" the other package sits under kOtherDigest, so a read of kDigest
// starts out absent; in "same package again" both outcomes are the same bytes, so any interruption
// must leave the package readable.
const Scenario kScenarios[] = {
    {"first index", false, [](const std::string &) {}, {}, {true, kNew},
     [](const std::string &root) { return Replace(root, {}, kNew); }},
    {"next index", false, [](const std::string &root) { ASSERT_EQ(Replace(root, {}, kOld), 0); },
     {true, kOld}, {true, kNew},
     [](const std::string &root) { return Replace(root, {true, kOld}, kNew); }},
    {"first package", true, [](const std::string &) {}, {}, {true, kZip},
     [](const std::string &root) { return Stage(root, kDigest, kZip); }},
    {"package beside another", true,
     [](const std::string &root) { ASSERT_EQ(Stage(root, kOtherDigest, "other"), 0); }, {},
     {true, kZip}, [](const std::string &root) { return Stage(root, kDigest, kZip); }},
    {"same package again", true,
     [](const std::string &root) { ASSERT_EQ(Stage(root, kDigest, kZip), 0); }, {true, kZip},
     {true, kZip}, [](const std::string &root) { return Stage(root, kDigest, kZip); }},
};

class PluginStoreCrash : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qs-store-crash-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    parent_ = pattern;
  }
  void TearDown() override { fs::remove_all(parent_); }

  // A fresh store for each attempt.
  std::string FreshRoot(const Scenario &s) {
    // Every attempt uses the same path; removing it first wipes what the last attempt left behind,
    // including a killed writer's staging files and lock.
    const std::string root = parent_ + "/plugins-v2";
    fs::remove_all(root);
    // setup runs with the fault hook disabled, because each attempt resets g_fault to kNone after
    // its write.
    s.setup(root);
    return root;
  }

  // The next writer after any interruption succeeds, whatever is visible.
  void ExpectNextWriterSucceeds(const Scenario &s, const std::string &root, const std::string &where) {
    // Staging the same ZIP succeeds whether or not it was published, and the index case passes
    // whatever is currently visible as the expected bytes, so both work after either outcome.
    if (s.package) {
      EXPECT_EQ(Stage(root, kDigest, kZip), 0) << where;
    } else {
      EXPECT_EQ(Replace(root, ReadBack(root, false), "later index"), 0) << where;
    }
  }

  // A dry run that counts the write's calls without faults; its total sets the range of the sweeps
  // and it also checks that an undisturbed write ends with the "after" bytes.
  int CountCalls(const Scenario &s) {
    const std::string root = FreshRoot(s);
    g_fault = Fault::kCount;
    g_calls = 0;
    g_target = 0;
    const int code = s.write(root);
    g_fault = Fault::kNone;
    EXPECT_EQ(code, 0) << s.label;
    EXPECT_EQ(ReadBack(root, s.package), s.after) << s.label;
    return g_calls;
  }

  std::string parent_;
};

TEST_F(PluginStoreCrash, AFailureAtAnyCallLeavesOldOrNewBytes) {
  for (const Scenario &s : kScenarios) {
    const int calls = CountCalls(s);
    // More than 10 calls shows the hook is really being reached; with none, the sweep below would
    // test nothing.
    ASSERT_GT(calls, 10) << s.label;
    for (int target = 1; target <= calls; ++target) {
      const std::string root = FreshRoot(s);
      g_fault = Fault::kFail;
      g_calls = 0;
      g_target = target;
      g_injected_call.clear();
      const int code = s.write(root);
      g_fault = Fault::kNone;
      const std::string where = std::string(s.label) + ", failed call " + std::to_string(target) +
                                " (" + g_injected_call + "), code " + std::to_string(code);
      // Success, or published but unsynced: the new bytes. Any other failure: the old ones.
      const Seen seen = ReadBack(root, s.package);
      // A return of 7 still counts as the new bytes being visible, so the expectation switches on
      // the code returned.
      EXPECT_EQ(seen, code == 0 || code == 7 ? s.after : s.before) << where;
      // A staging file is always cleaned up unless the failure hit the very calls that
      // identify or remove it.
      if (g_injected_call != "fstat" && g_injected_call != "fstatat" && g_injected_call != "unlinkat") {
        EXPECT_EQ(CountStagingFiles(root), 0) << where;
      }
      ExpectNextWriterSucceeds(s, root, where);
    }
  }
}

TEST_F(PluginStoreCrash, AWriterKilledAtAnyCallLeavesOldOrNewBytes) {
  for (const Scenario &s : kScenarios) {
    const int calls = CountCalls(s);
    // One target past the last call never fires, so that child runs the write to the end and exits
    // normally.
    for (int target = 1; target <= calls + 1; ++target) {
      const std::string root = FreshRoot(s);
      // Only the forked child arms the kill, so the parent's globals stay at kNone and the
      // parent's reads and next write are not disturbed.
      const pid_t writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        g_fault = Fault::kKill;
        g_calls = 0;
        g_target = target;
        s.write(root);
        // _exit leaves without running the exit handlers or destructors the child inherited from
        // the test process.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(writer, &status, 0), writer);
      const std::string where = std::string(s.label) + ", killed before call " + std::to_string(target);
      // Targets up to the call count must end by the signal, the extra one by a normal exit.
      EXPECT_TRUE(target > calls ? WIFEXITED(status) : WIFSIGNALED(status)) << where;
      const Seen seen = ReadBack(root, s.package);
      EXPECT_TRUE(seen == s.before || seen == s.after) << where;
      ExpectNextWriterSucceeds(s, root, where);
    }
  }
}

// Contents that name their own length and number, so a torn file would show.
std::string Numbered(const char *kind, int i) {
  // The length runs from 500 to 60499 and the fill letter cycles through the alphabet; for i = 1
  // the body is 8419 'b' characters and the result is "index1:8419:" followed by it.
  const std::string body(static_cast<size_t>(500 + (i * 7919) % 60000), static_cast<char>('a' + i % 26));
  return std::string(kind) + std::to_string(i) + ":" + std::to_string(body.size()) + ":" + body;
}

bool WellFormed(const std::string &bytes, const char *kind) {
  int number = 0;
  size_t length = 0;
  int consumed = 0;
  const std::string format = std::string(kind) + "%d:%zu:%n";
  // %n stores the length of the header without adding to the count, so a match gives 2; consumed
  // is the header length and length is the claimed body size.
  if (std::sscanf(bytes.c_str(), format.c_str(), &number, &length, &consumed) != 2) {
    return false;
  }
  // Rebuilding the expected contents from the parsed number catches a file that holds the right
  // header with the wrong or short body.
  return bytes == Numbered(kind, number) && bytes.size() == static_cast<size_t>(consumed) + length;
}

std::string DigestOf(int i) {
  char digest[65];
  // Zero-padded lower-case hex makes a valid 64-character digest for each number; 255 gives 62
  // zeros followed by "ff".
  std::snprintf(digest, sizeof digest, "%064x", static_cast<unsigned>(i));
  return digest;
}

TEST_F(PluginStoreCrash, WritersKilledAtRandomMomentsNeverTearTheStore) {
  const std::string root = parent_ + "/plugins-v2";
  // An initial index means the reader below must always find one present.
  ASSERT_EQ(Replace(root, {}, Numbered("index", 0)), 0);
  // A fixed seed makes the sequence of sleep times the same on every run.
  std::mt19937 random(20240611);
  int next = 1;
  for (int round = 0; round < 40; ++round) {
    const int first = next;
    next += 1000;
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The child loops until it is killed; each replace expects whatever index it just read, and
      // the return codes are ignored because only the store's state after the kill is checked.
      for (int i = first;; ++i) {
        Replace(root, ReadBack(root, false), Numbered("index", i));
        Stage(root, DigestOf(i), Numbered("zip", i));
      }
    }
    // Sleeps between 0 and 19999 microseconds, so the kill lands at a different point of the
    // writer's loop each round.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);

    const Seen index = ReadBack(root, false);
    ASSERT_TRUE(index.present);
    EXPECT_TRUE(WellFormed(index.bytes, "index")) << "round " << round;
    // A writer killed before its first package leaves no "packages" folder.
    const std::string packages = root + "/packages";
    for (const auto &entry : fs::is_directory(packages) ? fs::directory_iterator(packages)
                                                        : fs::directory_iterator()) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".stage-", 0) == 0) continue;
      PluginStoreBytes out{};
      PluginStoreError error{};
      // Published names are the 64-character digest followed by ".zip".
      ASSERT_EQ(qs_plugin_store_read_zip(root.c_str(), name.substr(0, 64).c_str(), &out, &error), 0)
          << error.message;
      const std::string bytes(reinterpret_cast<const char *>(out.data), out.length);
      EXPECT_TRUE(WellFormed(bytes, "zip")) << name;
      // Skipping "zip" leaves the number up to its colon, so each package must sit under the
      // digest of the number written inside it.
      EXPECT_EQ(DigestOf(std::stoi(bytes.substr(3))), name.substr(0, 64));
      qs_plugin_store_bytes_free(&out);
    }
    // The parent's write passes the index it just read as expected, and it must not be blocked by
    // a lock the killed writer held.
    EXPECT_EQ(Replace(root, index, Numbered("index", next)), 0) << "round " << round;
    // The next writer, holding the lock, took away whatever the killed one had staged.
    EXPECT_EQ(CountStagingFiles(root), 0) << "round " << round;
  }
}

}  // namespace
