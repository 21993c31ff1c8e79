// Shortcut resolution, release selection and pin rules through the public header.
#include <gtest/gtest.h>

#include <vector>

#include "blackbox.h"

using namespace blackbox;

namespace {

class ShellRules : public ::testing::Test {
 protected:
  void SetUp() override { core_init(); }
};

TEST_F(ShellRules, ShortcutNumbersAndAnExternalClash) {
  EXPECT_EQ(shortcut_validate(90, 2, 90, 2, 0, 0), 2);
  EXPECT_EQ(shortcut_modifiers_allowed(6, 1), 1);
  EXPECT_EQ(shortcut_modifiers_allowed(4, 1), 0);

  const std::u16string set =
      uR"({"order":["capture","record"],"global":["capture","record"],)"
      uR"("defaults":{"capture":{"keyCode":0,"modifiers":12,"keyLabel":"A"},"record":{"keyCode":1,"modifiers":12,"keyLabel":"S"}},)"
      uR"("saved":{"record":null})";
  // A saved null for record overrides its default and resolves to null, while capture keeps its
  // default.
  EXPECT_EQ(call(shortcut_bindings_resolve, set + u"}"),
            uR"({"ok":true,"bindings":{"capture":{"keyCode":0,"modifiers":12,"keyLabel":"A"},"record":null}})");
  // The command gives record the same key and modifiers as the external pinHide binding, so the
  // request is refused with that external name; the null pinShow causes no clash.
  EXPECT_EQ(call(shortcut_bindings_resolve,
                 set + uR"(,"command":{"action":"record","binding":{"keyCode":4,"modifiers":9,"keyLabel":"H"}},)"
                       uR"("external":{"pinShow":null,"pinHide":{"keyCode":4,"modifiers":9,"keyLabel":"H"}}})"),
            uR"({"ok":false,"error":{"code":"external_duplicate","message":"pinHide"}})");
}

TEST_F(ShellRules, ReleaseForLinux) {
  const std::u16string page = u"https://code.example.org/quobi/quobi-snap";
  const std::u16string file = u"quobisnap-1.5.0-linux-x64.tar.gz";
  const std::u16string digest = u"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  // The index holds one published release with one uploaded asset whose digest carries a sha256:
  // prefix.
  const std::u16string index = uR"([{"draft":false,"prerelease":false,"tag_name":"v1.5.0","html_url":")" + page +
                               uR"(/releases/tag/v1.5.0","published_at":"2026-05-01T00:00:00Z","assets":[{"name":")" +
                               file + uR"(","state":"uploaded","browser_download_url":")" + page +
                               u"/releases/download/v1.5.0/" + file + uR"(","size":7340032,"digest":"sha256:)" +
                               digest + uR"("}]}])";
  CoreString running = text(u"1.4.2");
  CoreString body = text(index);
  int32_t release = update_release_create(running, 2, body);
  ASSERT_GT(release, 0);
  EXPECT_EQ(update_release_status(release), 1);
  EXPECT_EQ(take(update_release_text(release, 2)), file);
  // The digest is returned without its sha256: prefix.
  EXPECT_EQ(take(update_release_text(release, 3)), digest);
  // Field 6 is not the browser_download_url from the index but a different address built from the
  // tag and file name.
  EXPECT_EQ(take(update_release_text(release, 6)), u"https://dl.example.org/quobi-snap/v1.5.0/" + file);
  EXPECT_EQ(take(update_release_text(release, 4)), u"");
  EXPECT_EQ(take(update_release_text(release, 8)), u"");
  // 7340032 bytes, 7 MiB, passed through from the asset's size member.
  EXPECT_EQ(update_release_size(release), 7340032);
  update_release_dispose(release);
  // A second dispose is accepted; afterwards the handle reads -1, 0 and the empty string.
  update_release_dispose(release);
  EXPECT_EQ(update_release_status(release), -1);
  EXPECT_EQ(update_release_size(release), 0);
  EXPECT_EQ(take(update_release_text(release, 0)), u"");
  // The same running version and index with 3 in place of 2 produce no handle.
  EXPECT_EQ(update_release_create(running, 3, body), 0);
  core_release(body);
  core_release(running);

  CoreString rc0 = text(u"1.0.0-rc.0");
  CoreString plain = text(u"v1.0.0");
  CoreString rc1 = text(u"1.0.0-rc.1");
  // A leading v is accepted; rc.0 against the plain version returns 2, outside -1 to 1, while rc.1
  // orders below it.
  EXPECT_EQ(update_version_compare(rc0, plain), 2);
  EXPECT_EQ(update_version_compare(rc1, plain), -1);
  EXPECT_EQ(update_version_compare(plain, rc1), 1);
  EXPECT_EQ(update_version_compare(plain, plain), 0);
  for (CoreString s : {rc0, plain, rc1}) core_release(s);
}

TEST_F(ShellRules, PinResizeFrame) {
  // Dragging by -40,-20 grows the pin shown at 400 by 200 (200 by 100 at scale 2) to 440 by 220,
  // with its bottom-right corner fixed at 900,600; the new scale is 440/200 = 2.2.
  CoreDoubleArray frame = pin_resize_frame(1, 5, 500, 400, 200, 100, 2, -40, -20, 0, 0, 1920, 1080);
  ASSERT_EQ(count_of(frame), 5);
  const double expected[5] = {460, 380, 440, 220, 2.2};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(frame[i], expected[i]) << i;
  core_release(frame);

  // With 3 in place of 5 as the second argument the resize is refused, but the result still holds
  // five values, all zero.
  CoreDoubleArray refused = pin_resize_frame(1, 3, 500, 400, 200, 100, 2, -40, -20, 0, 0, 1920, 1080);
  ASSERT_EQ(count_of(refused), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(refused[i], 0) << i;
  core_release(refused);

  EXPECT_EQ(pin_opacity(2, -1, 30), 26);
  EXPECT_EQ(pin_scroll_scale(1, 1000), 21.113776745352606);
  EXPECT_EQ(pin_visibility_action(1, 0, 0, 0, 0, 0), 5);
  EXPECT_EQ(pin_initial_scale(2000, 1000, 1440, 900), 0.54);
  EXPECT_EQ(feature_transition(2, 0), 2);
}

}  // namespace
