// The Linux platform table of the plug-in host.
#include <quobi/plugin_host.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/test_zip.h"

namespace {

// Each test gets a fresh directory under /tmp, which TearDown removes with everything in it.
class LinuxPlatform : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qs-platform-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the created path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string &name, const std::string &bytes) {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps bytes such as \x03\x04 unchanged; the temporary stream is flushed and
    // closed at the end of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

// Must match the platform's refusal text character for character.
const char kBounded[] = "Plugin ZIP must be a readable, bounded regular file (at most 8 MiB)";

TEST_F(LinuxPlatform, ReadZipTakesOnlyBoundedRegularFiles) {
  // Exactly the 8 MiB limit; the "over.zip" case adds one byte and must be refused.
  const std::string largest(8388608, 'z');
  const std::string file = Write("p.zip", "PK\x03\x04 package");
  // The link points at a valid package, so its failure can only come from O_NOFOLLOW.
  ASSERT_EQ(symlink(file.c_str(), (dir_ + "/link.zip").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo.zip").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string bytes;    // expected content when the read succeeds
    std::string message;  // expected message when it fails
  } cases[] = {
      {file, "PK\x03\x04 package", ""},
      {Write("largest.zip", largest), largest, ""},
      {Write("over.zip", largest + "z"), "", kBounded},
      {Write("empty.zip", ""), "", kBounded},
      {dir_, "", kBounded},
      {dir_ + "/fifo.zip", "", kBounded},  // opened without blocking, refused as no regular file
      {dir_ + "/absent.zip", "", "Cannot open plugin ZIP: No such file or directory"},
      {dir_ + "/link.zip", "", "Cannot open plugin ZIP: Too many levels of symbolic links"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Outputs start at values the function never writes, so a failed read is seen to reset them to
    // null and 0; "unchanged" shows a successful read leaves the message alone.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(1);
    size_t size = 99;
    char message[256] = "unchanged";
    const bool ok = qs_linux_plugin_read_zip(nullptr, c.path.c_str(), &bytes, &size, message);
    // A case succeeds exactly when it expects no message.
    EXPECT_EQ(ok, c.message.empty());
    if (ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), size), c.bytes);
      EXPECT_STREQ(message, "unchanged");
      std::free(bytes);
    } else {
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(bytes, nullptr);
      EXPECT_EQ(size, 0u);
    }
  }
}

TEST_F(LinuxPlatform, Sha256WritesLowerCaseHexadecimal) {
  char text[65];
  const std::string abc = "abc";
  ASSERT_TRUE(qs_linux_plugin_sha256(nullptr, reinterpret_cast<const uint8_t *>(abc.data()), abc.size(), text));
  // The standard SHA-256 test vectors for "abc" and for empty input.
  EXPECT_STREQ(text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Null bytes with size zero hash as empty input.
  ASSERT_TRUE(qs_linux_plugin_sha256(nullptr, nullptr, 0, text));
  EXPECT_STREQ(text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 8388609 bytes is one past the limit and is refused; the next call hashes one byte fewer and
  // succeeds.
  const std::string over(8388609, 'x');
  EXPECT_FALSE(qs_linux_plugin_sha256(nullptr, reinterpret_cast<const uint8_t *>(over.data()), over.size(), text));
  EXPECT_TRUE(qs_linux_plugin_sha256(nullptr, reinterpret_cast<const uint8_t *>(over.data()), over.size() - 1, text));
  EXPECT_FALSE(qs_linux_plugin_sha256(nullptr, nullptr, 1, text));
}

TEST_F(LinuxPlatform, TableCarriesTheThreeFunctions) {
  const QSDesktopPluginsPlatform *platform = qs_desktop_plugins_linux_platform();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->read_zip, &qs_linux_plugin_read_zip);
  EXPECT_EQ(platform->sha256, &qs_linux_plugin_sha256);
  EXPECT_EQ(platform->inflate, &qs_plugin_zip_raw_inflate);
  // The inflate callback reads what the tests' deflater writes.
  const std::string data = "a package module, a package module, a package module";
  const std::string packed = qs_test::RawDeflate(data);
  // One spare byte of room; the checks then require that the whole packed input was consumed and
  // exactly the original length produced.
  std::string out(data.size() + 1, '\0');
  size_t consumed = 0, produced = 0;
  ASSERT_TRUE(platform->inflate(platform->context, reinterpret_cast<const uint8_t *>(packed.data()), packed.size(),
                                reinterpret_cast<uint8_t *>(out.data()), out.size(), &consumed, &produced));
  EXPECT_EQ(out.substr(0, produced), data);
  EXPECT_EQ(consumed, packed.size());
}

}  // namespace
