// The on-disk plug-in store in a private temporary folder: reads, compare-and-swap, package
// publication, the checks on every file and directory, and the lock held by another process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "quobi/plugin_native.h"

namespace {

namespace fs = std::filesystem;

// Ends in a digit so the digest is still lower-case hex yet differs from kDigest.
const std::string kDigest(64, 'a');
const std::string kOtherDigest = std::string(63, 'b') + "0";

void WriteFile(const std::string &path, const std::string &bytes) {
  // The temporary stream is flushed and closed at the end of the statement, and trunc replaces any
  // earlier contents.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// lstat reports a link's own mode rather than its target's; the mask drops the file-type bits and
// keeps permissions and the special bits.
mode_t ModeOf(const std::string &path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A changed inode shows a file was replaced by a new one, an unchanged one that it was left in
// place.
ino_t InodeOf(const std::string &path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class PluginStore : public testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qs-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    parent_ = pattern;
    // root_ does not exist yet; the tests expect the first write to create it.
    root_ = parent_ + "/plugins-v2";
  }
  void TearDown() override {
    // Tests change the permissions of the root and its parent, so owner access is restored before
    // removal; the root may be absent.
    fs::permissions(parent_, fs::perms::owner_all);
    if (fs::exists(root_)) {
      fs::permissions(root_, fs::perms::owner_all);
    }
    fs::remove_all(parent_);
  }

  int Replace(bool expect_present, const std::string &expected, const std::string &next) {
    return qs_plugin_store_replace_snapshot(
        root_.c_str(), expect_present, reinterpret_cast<const uint8_t *>(expected.data()),
        expected.size(), reinterpret_cast<const uint8_t *>(next.data()), next.size(), &error_);
  }
  int Stage(const std::string &digest, const std::string &zip) {
    return qs_plugin_store_stage_zip(root_.c_str(), digest.c_str(),
                                     reinterpret_cast<const uint8_t *>(zip.data()), zip.size(),
                                     &error_);
  }
  // Answers the code; the bytes read land in read_.
  int ReadSnapshot() {
    // Frees the previous result first, since the read refuses an output that is not empty.
    qs_plugin_store_bytes_free(&bytes_);
    const int code = qs_plugin_store_read_snapshot(root_.c_str(), &bytes_, &error_);
    read_.assign(reinterpret_cast<const char *>(bytes_.data), bytes_.length);
    return code;
  }
  int ReadZip(const std::string &digest) {
    qs_plugin_store_bytes_free(&bytes_);
    const int code = qs_plugin_store_read_zip(root_.c_str(), digest.c_str(), &bytes_, &error_);
    read_.assign(reinterpret_cast<const char *>(bytes_.data), bytes_.length);
    return code;
  }
  // The message is "text", or "text (errno N)" when an error number comes with it.
  void ExpectError(int code, int expected_code, const std::string &message, int error_number = 0) {
    // Every helper shares error_, so this inspects whatever the last call left there.
    EXPECT_EQ(code, expected_code) << error_.message;
    EXPECT_EQ(std::string(error_.message),
              error_number == 0 ? message : message + " (errno " + std::to_string(error_number) + ")");
    EXPECT_EQ(error_.error_number, error_number);
  }
  void Populate() {
    // Leaves an index "index one" and a package "zip bytes" under kDigest.
    ASSERT_EQ(Replace(false, "", "index one"), 0) << error_.message;
    ASSERT_EQ(Stage(kDigest, "zip bytes"), 0) << error_.message;
  }
  // A child process takes the store lock and keeps it until released, as a live writer would.
  void HoldLockInAnotherProcess() {
    // ready_ carries the child's report from child to parent, and release_ carries the parent's
    // signal to let go; the parent blocks on ready_, so the lock is held before the test goes on.
    ASSERT_EQ(pipe(ready_), 0);
    ASSERT_EQ(pipe(release_), 0);
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      const int fd = open((root_ + "/.lock").c_str(), O_RDWR);
      // The blocking flock waits until the lock is free; any failure is sent as 'n' and fails the
      // assertion in the parent.
      const char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!write(ready_[1], &ok, 1);
      char done;
      (void)!read(release_[0], &done, 1);
      // The lock is dropped only when the child exits after the parent writes to release_.
      _exit(0);
    }
    char ok = 'n';
    ASSERT_EQ(read(ready_[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
  }
  void ReleaseLockOfOtherProcess() {
    // Waiting for the child means its lock is gone before the next write is attempted.
    ASSERT_EQ(write(release_[1], "x", 1), 1);
    int status = 0;
    waitpid(holder_, &status, 0);
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }

  // Frees the buffer of the last read the test made.
  ~PluginStore() override { qs_plugin_store_bytes_free(&bytes_); }

  std::string parent_;
  std::string root_;
  PluginStoreError error_{};
  PluginStoreBytes bytes_{};
  std::string read_;
  // -1 marks pipe ends that were never opened.
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t holder_ = -1;
};

TEST_F(PluginStore, FirstWritesCreateAPrivateStore) {
  // Reads before the store exists answer 1, absent, and must not create it.
  EXPECT_EQ(ReadSnapshot(), 1);
  EXPECT_EQ(ReadZip(kDigest), 1);
  EXPECT_FALSE(fs::exists(root_));

  ASSERT_EQ(Replace(false, "", "index one"), 0) << error_.message;
  EXPECT_EQ(error_.message[0], '\0');
  EXPECT_EQ(ModeOf(root_), 0700u);
  EXPECT_EQ(ModeOf(root_ + "/snapshot.bin"), 0444u);
  EXPECT_EQ(ModeOf(root_ + "/.lock"), 0600u);
  EXPECT_EQ(ReadSnapshot(), 0);
  EXPECT_EQ(read_, "index one");
  // The returned buffer has a zero byte just past its length.
  EXPECT_EQ(bytes_.data[bytes_.length], 0);
  // No "packages" yet: a ZIP is simply absent.
  EXPECT_EQ(ReadZip(kDigest), 1);

  ASSERT_EQ(Stage(kDigest, "zip bytes"), 0) << error_.message;
  EXPECT_EQ(ModeOf(root_ + "/packages"), 0700u);
  EXPECT_EQ(ModeOf(root_ + "/packages/" + kDigest + ".zip"), 0444u);
  EXPECT_EQ(ReadZip(kDigest), 0);
  EXPECT_EQ(read_, "zip bytes");
  EXPECT_EQ(ReadZip(kOtherDigest), 1);

  // Nothing but the final names is left behind.
  for (const auto &dir : {root_, root_ + "/packages"}) {
    for (const auto &entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".stage-", 0), std::string::npos) << entry.path();
    }
  }
}

TEST_F(PluginStore, ReplacesTheIndexByCompareAndSwap) {
  ASSERT_EQ(Replace(false, "", "one"), 0);
  // Code 2 is the compare-and-swap refusal, whether the expectation was absence or different
  // bytes.
  ExpectError(Replace(false, "", "two"), 2, "Snapshot does not match expected bytes or absence");
  ExpectError(Replace(true, "uno", "two"), 2, "Snapshot does not match expected bytes or absence");
  EXPECT_EQ(Replace(true, "one", "two"), 0) << error_.message;
  EXPECT_EQ(ReadSnapshot(), 0);
  EXPECT_EQ(read_, "two");

  // The current bytes as both expected and new: nothing is written.
  const ino_t before = InodeOf(root_ + "/snapshot.bin");
  EXPECT_EQ(Replace(true, "two", "two"), 0);
  // The same inode shows that no new file was put in place of the index.
  EXPECT_EQ(InodeOf(root_ + "/snapshot.bin"), before);

  // An empty index is an index.
  EXPECT_EQ(Replace(true, "two", ""), 0);
  EXPECT_EQ(ReadSnapshot(), 0);
  EXPECT_EQ(read_, "");
  // An empty index still counts as present, so expecting absence fails.
  ExpectError(Replace(false, "", "x"), 2, "Snapshot does not match expected bytes or absence");

  // Expecting presence when there is nothing.
  fs::remove(root_ + "/snapshot.bin");
  // With the index file removed, expecting even empty bytes fails.
  ExpectError(Replace(true, "", "x"), 2, "Snapshot does not match expected bytes or absence");
}

TEST_F(PluginStore, PublishesPackagesOnceUnderTheirDigest) {
  ASSERT_EQ(Stage(kDigest, "zip bytes"), 0);
  const ino_t first = InodeOf(root_ + "/packages/" + kDigest + ".zip");
  EXPECT_EQ(Stage(kDigest, "zip bytes"), 0) << error_.message;
  // A second publication of identical bytes leaves the existing file in place, while different
  // bytes under the same digest return code 3 and keep the first contents.
  EXPECT_EQ(InodeOf(root_ + "/packages/" + kDigest + ".zip"), first);
  ExpectError(Stage(kDigest, "other bytes"), 3, "Digest already names different bytes");
  EXPECT_EQ(ReadZip(kDigest), 0);
  EXPECT_EQ(read_, "zip bytes");
  EXPECT_EQ(Stage(kOtherDigest, ""), 0);
  EXPECT_EQ(ReadZip(kOtherDigest), 0);
  EXPECT_EQ(read_, "");
}

TEST_F(PluginStore, RefusesBadArgumentsBeforeTouchingTheDisk) {
  // One byte above the package limit.
  const std::string big(QS_PLUGIN_STORE_MAX_ZIP + 1, 'z');
  const struct {
    const char *label;
    std::function<int(PluginStore &)> call;
    const char *message;
  } cases[] = {
      {"index of 1,048,577 bytes",
       [](PluginStore &t) { return t.Replace(false, "", std::string(QS_PLUGIN_STORE_MAX_SNAPSHOT + 1, 'i')); },
       "Invalid snapshot byte ranges"},
      {"expected bytes of 1,048,577 bytes",
       [](PluginStore &t) { return t.Replace(true, std::string(QS_PLUGIN_STORE_MAX_SNAPSHOT + 1, 'i'), "x"); },
       "Invalid snapshot byte ranges"},
      {"expected bytes while expecting absence",
       [](PluginStore &t) { return t.Replace(false, "old", "new"); }, "Invalid snapshot byte ranges"},
      {"new bytes absent",
       [](PluginStore &t) {
         return qs_plugin_store_replace_snapshot(t.root_.c_str(), false, nullptr, 0, nullptr, 3, &t.error_);
       },
       "Invalid snapshot byte ranges"},
      {"expected bytes absent",
       [](PluginStore &t) {
         return qs_plugin_store_replace_snapshot(t.root_.c_str(), true, nullptr, 2,
                                                 reinterpret_cast<const uint8_t *>("x"), 1, &t.error_);
       },
       "Invalid snapshot byte ranges"},
      {"upper-case digest", [](PluginStore &t) { return t.Stage(std::string(63, 'a') + "A", "z"); },
       "Invalid digest or ZIP byte range"},
      {"63-character digest", [](PluginStore &t) { return t.Stage(std::string(63, 'a'), "z"); },
       "Invalid digest or ZIP byte range"},
      {"65-character digest", [](PluginStore &t) { return t.Stage(std::string(65, 'a'), "z"); },
       "Invalid digest or ZIP byte range"},
      {"digest with a slash", [](PluginStore &t) { return t.Stage("../" + std::string(61, 'a'), "z"); },
       "Invalid digest or ZIP byte range"},
      {"ZIP of 8 MiB and one byte", [&big](PluginStore &t) { return t.Stage(kDigest, big); },
       "Invalid digest or ZIP byte range"},
      {"ZIP bytes absent",
       [](PluginStore &t) {
         return qs_plugin_store_stage_zip(t.root_.c_str(), kDigest.c_str(), nullptr, 1, &t.error_);
       },
       "Invalid digest or ZIP byte range"},
      {"read with an upper-case digest", [](PluginStore &t) { return t.ReadZip(std::string(64, 'F')); },
       "Invalid digest or nonempty output"},
  };
  for (const auto &c : cases) {
    // Every bad argument answers 4 with no error number, and the root must still not exist
    // afterwards.
    EXPECT_EQ(c.call(*this), 4) << c.label;
    EXPECT_STREQ(error_.message, c.message) << c.label;
    EXPECT_EQ(error_.error_number, 0) << c.label;
  }
  EXPECT_FALSE(fs::exists(root_));

  // Any output with data and a nonzero length counts as nonempty; error_ only supplies a non-null
  // address.
  PluginStoreBytes full{reinterpret_cast<uint8_t *>(&error_), 1};
  ExpectError(qs_plugin_store_read_snapshot(root_.c_str(), &full, &error_), 4, "Output must be empty");
  ExpectError(qs_plugin_store_read_snapshot(root_.c_str(), nullptr, &error_), 4, "Output must be empty");
  ExpectError(qs_plugin_store_read_zip(root_.c_str(), kDigest.c_str(), &full, &error_), 4,
              "Invalid digest or nonempty output");
  // A null error record is accepted, and the read still reports absence.
  EXPECT_EQ(qs_plugin_store_read_snapshot(root_.c_str(), &bytes_, nullptr), 1);
  qs_plugin_store_bytes_free(nullptr);
}

TEST_F(PluginStore, RefusesRootsThatAreNotPlainAbsolutePaths) {
  std::string too_long;
  // Appends 100-byte components ("/" and 99 letters) until the path is longer than 4096 bytes.
  while (too_long.size() <= 4096) {
    too_long += "/" + std::string(99, 'd');
  }
  // Each root is refused: a relative path, "/", a doubled or trailing slash, "." or ".."
  // components, a 256-byte component, an overlong path and four malformed UTF-8 sequences.
  const std::string roots[] = {
      "relative/plugins-v2",
      "/",
      parent_ + "//plugins-v2",
      root_ + "/",
      parent_ + "/./plugins-v2",
      parent_ + "/../" + fs::path(parent_).filename().string() + "/plugins-v2",
      parent_ + "/" + std::string(256, 'r'),
      too_long,
      parent_ + "/plugins-\xC0\x80",         // overlong
      parent_ + "/plugins-\xED\xB0\x80",     // surrogate
      parent_ + "/plugins-\xF4\x90\x80\x80",  // above U+10FFFF
      parent_ + "/plugins-\xE2\x82",         // truncated
  };
  for (const auto &root : roots) {
    PluginStoreBytes out{};
    ExpectError(qs_plugin_store_read_snapshot(root.c_str(), &out, &error_), 4,
                "Invalid absolute UTF-8 store root");
    EXPECT_EQ(qs_plugin_store_replace_snapshot(root.c_str(), false, nullptr, 0,
                                               reinterpret_cast<const uint8_t *>("x"), 1, &error_),
              4)
        << root;
  }
  ExpectError(qs_plugin_store_stage_zip(nullptr, kDigest.c_str(), reinterpret_cast<const uint8_t *>("z"), 1,
                                        &error_),
              4, "Invalid absolute UTF-8 store root");
  // The longest last component is 255 bytes.
  root_ = parent_ + "/" + std::string(255, 'r');
  // 255 bytes is accepted, so the 256-byte root above fails by one byte.
  EXPECT_EQ(Replace(false, "", "x"), 0) << error_.message;
}

TEST_F(PluginStore, MissingParentIsAbsentForReadersAndAFailureForWriters) {
  // The parent folder does not exist: readers report absence, while writers fail with ENOENT and
  // create nothing.
  root_ = parent_ + "/missing/plugins-v2";
  EXPECT_EQ(ReadSnapshot(), 1);
  EXPECT_EQ(ReadZip(kDigest), 1);
  ExpectError(Replace(false, "", "x"), 6, "Cannot open trusted store parent", ENOENT);
  ExpectError(Stage(kDigest, "z"), 6, "Cannot open trusted store parent", ENOENT);
}

TEST_F(PluginStore, RefusesRootsThatAreNotPrivateOwnedDirectories) {
  // A link to a private directory.
  const std::string target = parent_ + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), root_.c_str()), 0);
  // Opening a link as a folder without following it answers ENOTDIR.
  ExpectError(ReadSnapshot(), 6, "Cannot open store root without following links", ENOTDIR);
  EXPECT_EQ(Replace(false, "", "x"), 6);
  EXPECT_EQ(Stage(kDigest, "z"), 6);
  // The link is not followed, so the folder it points to receives nothing.
  EXPECT_FALSE(fs::exists(target + "/snapshot.bin"));
  fs::remove(root_);

  // Readable by others.
  ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
  // mkdir applies the umask, so chmod sets the mode to 0755 exactly.
  chmod(root_.c_str(), 0755);
  ExpectError(ReadSnapshot(), 4, "Store root must be a private owned directory");
  ExpectError(Replace(false, "", "x"), 4, "Store root must be a private owned directory");
  EXPECT_FALSE(fs::exists(root_ + "/snapshot.bin"));
  chmod(root_.c_str(), 0700);

  // A regular file in its place.
  fs::remove(root_);
  WriteFile(root_, "not a folder");
  // A file in place of the root fails with code 6, the same class as the link above.
  EXPECT_EQ(ReadSnapshot(), 6);
  EXPECT_EQ(Replace(false, "", "x"), 6);
  fs::remove(root_);

  // Owned by someone else (only root can arrange that).
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(chown(root_.c_str(), 4242, 4242), 0);
    ExpectError(ReadSnapshot(), 4, "Store root must be a private owned directory");
    ASSERT_EQ(chown(root_.c_str(), 0, 0), 0);
  }
  // A linked parent is refused too: the parent is opened without following its last link.
  const std::string linked_parent = parent_ + "/linked";
  ASSERT_EQ(symlink(target.c_str(), linked_parent.c_str()), 0);
  root_ = linked_parent + "/plugins-v2";
  // The parent is refused because its last component is a link, even though it leads to a valid
  // folder.
  ExpectError(Replace(false, "", "x"), 6, "Cannot open trusted store parent", ENOTDIR);
}

TEST_F(PluginStore, RefusesStoreFilesThatAreNotIndependentRegularAndBounded) {
  Populate();
  const std::string snapshot = root_ + "/snapshot.bin";
  const std::string zip = root_ + "/packages/" + kDigest + ".zip";
  const std::string bounded = "Store file is not independent, regular and bounded";

  // A second hard link raises the link count to 2, which the check refuses for reads and writes
  // alike.
  ASSERT_EQ(link(snapshot.c_str(), (root_ + "/second-link").c_str()), 0);
  ExpectError(ReadSnapshot(), 4, bounded);
  ExpectError(Replace(true, "index one", "index two"), 4, bounded);
  fs::remove(root_ + "/second-link");
  EXPECT_EQ(ReadSnapshot(), 0);

  fs::remove(snapshot);
  WriteFile(snapshot, std::string(QS_PLUGIN_STORE_MAX_SNAPSHOT + 1, 'i'));
  ExpectError(ReadSnapshot(), 4, bounded);
  fs::remove(snapshot);
  // Exactly the maximum size is accepted; one byte more is refused.
  WriteFile(snapshot, std::string(QS_PLUGIN_STORE_MAX_SNAPSHOT, 'i'));
  EXPECT_EQ(ReadSnapshot(), 0);
  EXPECT_EQ(read_.size(), QS_PLUGIN_STORE_MAX_SNAPSHOT);

  fs::remove(snapshot);
  ASSERT_EQ(symlink(zip.c_str(), snapshot.c_str()), 0);
  // A symbolic link answers ELOOP because the file is opened without following links; a FIFO and a
  // folder are refused as not regular.
  ExpectError(ReadSnapshot(), 6, "Cannot open store file without following links", ELOOP);
  fs::remove(snapshot);
  ASSERT_EQ(mkfifo(snapshot.c_str(), 0600), 0);
  ExpectError(ReadSnapshot(), 4, bounded);
  fs::remove(snapshot);
  fs::create_directory(snapshot);
  ExpectError(ReadSnapshot(), 4, bounded);
  fs::remove(snapshot);

  // The package check also refuses a hard-linked ZIP, for readers and for staging.
  ASSERT_EQ(link(zip.c_str(), (root_ + "/packages/copy").c_str()), 0);
  ExpectError(ReadZip(kDigest), 4, bounded);
  ExpectError(Stage(kDigest, "zip bytes"), 4, bounded);
}

TEST_F(PluginStore, RefusesAPackageFolderOrLockThatIsNotPrivate) {
  Populate();
  // Group access alone is enough to refuse the packages folder.
  chmod((root_ + "/packages").c_str(), 0750);
  ExpectError(ReadZip(kDigest), 4, "Package directory must be private and owned");
  ExpectError(Stage(kDigest, "zip bytes"), 4, "Package directory must be private and owned");
  chmod((root_ + "/packages").c_str(), 0700);

  const std::string lock = root_ + "/.lock";
  // A hard-linked lock is refused with 4, and a lock that is a symbolic link fails to open with
  // ELOOP.
  ASSERT_EQ(link(lock.c_str(), (root_ + "/lock-link").c_str()), 0);
  ExpectError(Replace(true, "index one", "index two"), 4,
              "Store lock must be an owned independent regular file");
  fs::remove(root_ + "/lock-link");
  fs::remove(lock);
  ASSERT_EQ(symlink((root_ + "/snapshot.bin").c_str(), lock.c_str()), 0);
  ExpectError(Stage(kOtherDigest, "z"), 6, "Cannot open store lock", ELOOP);
  // The refusals changed nothing.
  EXPECT_EQ(ReadSnapshot(), 0);
  EXPECT_EQ(read_, "index one");
  EXPECT_EQ(ReadZip(kOtherDigest), 1);
}

TEST_F(PluginStore, WritersFailAtOnceWhileAnotherProcessHoldsTheLock) {
  Populate();
  HoldLockInAnotherProcess();

  // Writers do not wait: they fail with code 5 and EWOULDBLOCK while readers, which do not take
  // the lock, still succeed.
  ExpectError(Stage(kOtherDigest, "z"), 5, "Cannot acquire store lock", EWOULDBLOCK);
  ExpectError(Replace(true, "index one", "index two"), 5, "Cannot acquire store lock", EWOULDBLOCK);
  EXPECT_EQ(ReadSnapshot(), 0);
  EXPECT_EQ(read_, "index one");
  EXPECT_EQ(ReadZip(kDigest), 0);

  ReleaseLockOfOtherProcess();
  EXPECT_EQ(Replace(true, "index one", "index two"), 0) << error_.message;
}

// Staging files stay while a live writer may own them (it holds the lock) and go with the next
// sweep or writer once none does; nothing else in the store is touched.
TEST_F(PluginStore, StagingLeftoversGoOnceNoWriterHoldsTheLock) {
  PluginStoreError error{};
  // Sweeping a store that does not exist answers 1 and creates nothing.
  EXPECT_EQ(qs_plugin_store_sweep(root_.c_str(), &error), 1);
  EXPECT_FALSE(std::filesystem::exists(root_));
  Populate();
  auto plant = [this] {
    // Four staging files plus one folder with the prefix, so the count starts at 5.
    for (const std::string &dir : {root_, root_ + "/packages"}) {
      std::ofstream(dir + "/.stage-1-2-3") << "left";
      std::ofstream(dir + "/.stage-4-5-6") << "left";
    }
    std::filesystem::create_directory(root_ + "/.stage-dir");
  };
  auto staged = [this] {
    int n = 0;
    for (const std::string &dir : {root_, root_ + "/packages"})
      for (const auto &entry : std::filesystem::directory_iterator(dir))
        n += entry.path().filename().string().rfind(".stage-", 0) == 0;
    return n;
  };
  plant();
  HoldLockInAnotherProcess();
  // While another process holds the lock, the sweep answers 5 and leaves all five entries.
  EXPECT_EQ(qs_plugin_store_sweep(root_.c_str(), &error), 5);
  EXPECT_EQ(staged(), 5);
  ReleaseLockOfOtherProcess();

  // Once the lock is free, the sweep removes the four files and leaves the folder.
  EXPECT_EQ(qs_plugin_store_sweep(root_.c_str(), &error), 0) << error.message;
  // A folder of that name is nobody's staging file.
  EXPECT_EQ(staged(), 1);
  plant();
  // A write also removes staging files planted beforehand, leaving the folder, the index and the
  // package as they were.
  EXPECT_EQ(Replace(true, "index one", "index two"), 0) << error_.message;
  EXPECT_EQ(staged(), 1);
  EXPECT_EQ(ReadSnapshot(), 0);
  EXPECT_EQ(read_, "index two");
  EXPECT_EQ(ReadZip(kDigest), 0);
  EXPECT_EQ(read_, "zip bytes");
}

TEST_F(PluginStore, ReadersStayConsistentWhileAWriterReplaces) {
  // Every index this writer publishes names its own length, so a torn read would show.
  auto index = [](int i) {
    // Body lengths cycle from 1000 to 19000 in steps of 3000; for i = 8 the body is 4000 'i'
    // characters, so the index is "4000:" followed by them.
    const std::string body(static_cast<size_t>(1000 + (i % 7) * 3000), static_cast<char>('a' + i % 26));
    return std::to_string(body.size()) + ":" + body;
  };
  ASSERT_EQ(Replace(false, "", index(0)), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    PluginStoreError error;
    // As the only writer, each step expects the index it wrote last; any refusal ends the child
    // with status 1, which fails the check after the loop.
    for (int i = 1; i <= 200; ++i) {
      const std::string before = index(i - 1), after = index(i);
      if (qs_plugin_store_replace_snapshot(root_.c_str(), true,
                                           reinterpret_cast<const uint8_t *>(before.data()), before.size(),
                                           reinterpret_cast<const uint8_t *>(after.data()), after.size(),
                                           &error) != 0) {
        _exit(1);
      }
    }
    _exit(0);
  }
  int reads = 0;
  int status = 0;
  // Reads keep going while the writer runs; WNOHANG returns 0 until the child has exited.
  while (waitpid(writer, &status, WNOHANG) == 0) {
    const int code = ReadSnapshot();
    // A read answers only 0 or 2 here; for a 0, the length prefix must match the rest of the bytes
    // read.
    ASSERT_TRUE(code == 0 || code == 2) << error_.message;
    if (code == 0) {
      const size_t colon = read_.find(':');
      ASSERT_NE(colon, std::string::npos);
      EXPECT_EQ(std::stoul(read_.substr(0, colon)), read_.size() - colon - 1);
      ++reads;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // At least one full read must have happened while the writer was running.
  EXPECT_GT(reads, 0);
}

}  // namespace
