/*
 * Registers global key combinations by grabbing them on every X root window once for each
 * lock-modifier state, and turns the grabbed presses that reach Qt's native event filter into
 * combinationPressed calls. grab goes through take, which sends every checked grab request before
 * checking any of them, and rolls back the grabs that succeeded when one is refused. grabs_ maps
 * each (key code, hot-key modifier bits) binding to the grabs that ungrab and the destructor must
 * release. down_ and released_ together filter the server's auto-repeat, so a held combination
 * fires once. Presses are only seen after startListening has installed the filter.
 */
#include "platform/x11_hot_keys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "platform/keys.h"

namespace qs::platform {

namespace {

constexpr uint8_t kBadAccess = 10;
constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;
// Only Shift, Control, Mod1 and Mod4 take part in matching a press; lock bits and other modifiers
// in an event's state are masked away.
constexpr uint16_t kBindingMask = keys::kX11Shift | keys::kX11Control | keys::kX11Mod1 | keys::kX11Mod4;

// Qt's own xcb connection, or null when the application is not on the X11 platform (for example
// offscreen); every caller treats null as having no X server.
xcb_connection_t *qtConnection() {
  auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

std::vector<xcb_window_t> roots(xcb_connection_t *c) {
  std::vector<xcb_window_t> out;
  // Every screen's root in setup order; grabs go to each one so the binding is held on every
  // screen.
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) out.push_back(it.data->root);
  return out;
}

// The modifier bit that Num Lock sets in this keyboard mapping; 0 when no key is Num Lock.
uint16_t numLockMask(xcb_connection_t *c) {
  uint16_t mask = 0;
  xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
  xcb_keycode_t *numLock = symbols ? xcb_key_symbols_get_keycode(symbols, kNumLockKeysym) : nullptr;
  xcb_get_modifier_mapping_reply_t *mapping =
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (numLock && mapping) {
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping);
    int perModifier = mapping->keycodes_per_modifier;
    // Scans the eight modifier rows of the mapping (keycodes_per_modifier slots each) and stops at
    // the first row holding a Num Lock keycode; Num Lock on Mod2, row 4, gives 1 << 4 = 0x10.
    for (int modifier = 0; modifier < 8 && !mask; ++modifier)
      for (int i = 0; i < perModifier && !mask; ++i) {
        xcb_keycode_t code = codes[modifier * perModifier + i];
        // The keycode list from xcb_key_symbols_get_keycode ends with a zero entry, and a zero
        // code marks an unused slot in the mapping, so both are skipped.
        for (const xcb_keycode_t *n = numLock; code && *n; ++n)
          if (*n == code) mask = static_cast<uint16_t>(1u << modifier);
      }
  }
  // Both replies come from malloc inside xcb, and free of a null pointer does nothing, so the
  // failure paths need no checks.
  std::free(mapping);
  std::free(numLock);
  if (symbols) xcb_key_symbols_free(symbols);
  return mask;
}

std::vector<uint16_t> lockStates(xcb_connection_t *c) {
  uint16_t numLock = numLockMask(c);
  std::vector<uint16_t> states{0, keys::kX11Lock};
  // With Num Lock on 0x10 the states are {0, Lock, 0x10, 0x10 | Lock}; when Num Lock is unmapped
  // or shares the Lock bit, the extra entries would repeat the first two.
  if (numLock && numLock != keys::kX11Lock) {
    states.push_back(numLock);
    states.push_back(static_cast<uint16_t>(numLock | keys::kX11Lock));
  }
  return states;
}

// Whether the key is held down now, as the server sees it; a key the server cannot be asked about
// counts as released.
bool keyIsDown(uint8_t keycode) {
  xcb_connection_t *c = qtConnection();
  if (!c) return false;
  xcb_query_keymap_reply_t *keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  // The key map is a bit vector, one bit per keycode: keycode 38 is byte 4, bit 6.
  bool down = keymap && (keymap->keys[keycode / 8] & (1u << (keycode % 8)));
  std::free(keymap);
  return down;
}

}  // namespace

X11HotKeyService::~X11HotKeyService() {
  if (filtering_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  if (xcb_connection_t *c = qtConnection()) {
    for (const auto &[combination, grabs] : grabs_) release(combination.first, grabs);
    xcb_flush(c);
  }
}

int32_t X11HotKeyService::startListening() {
  if (!qtConnection() || !QCoreApplication::instance()) return kHotKeyInternal;
  QCoreApplication::instance()->installNativeEventFilter(this);
  // Records the install so stopListening and the destructor remove only a filter that was
  // installed.
  filtering_ = true;
  return kHotKeyNoError;
}

void X11HotKeyService::stopListening() {
  if (filtering_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  filtering_ = false;
  // Clearing the repeat bookkeeping lets the first press after listening resumes fire even if the
  // key was held across the pause.
  down_.clear();
  released_.clear();
}

int32_t X11HotKeyService::take(int keyCode, uint32_t modifiers, std::vector<Grab> *taken) {
  xcb_connection_t *c = qtConnection();
  if (!c) return kHotKeyInternal;
  auto keycode = keys::toX11Keycode(keyCode);
  if (!keycode || *keycode > 255) return kHotKeyBadKey;
  uint16_t mask = keys::x11MaskFromFlags(keys::flagsFromHotKeyBits(modifiers));
  struct Pending {
    Grab grab;
    xcb_void_cookie_t cookie;
  };
  std::vector<Pending> pending;
  for (xcb_window_t root : roots(c))
    for (uint16_t locks : lockStates(c)) {
      // One grab per root and lock state: two screens with four lock states make eight grabs for
      // the binding.
      Grab g{root, static_cast<uint16_t>(mask | locks)};
      pending.push_back({g, xcb_grab_key_checked(c, 0, root, g.modifiers, static_cast<xcb_keycode_t>(*keycode),
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
    }
  int32_t status = kHotKeyNoError;
  std::vector<Grab> ok;
  for (const Pending &p : pending) {
    if (xcb_generic_error_t *error = xcb_request_check(c, p.cookie)) {
      // BadAccess outranks every other error: once the status is kHotKeyExists later errors cannot
      // change it, while any other error gives kHotKeyInternal until a BadAccess appears.
      if (status != kHotKeyExists) status = error->error_code == kBadAccess ? kHotKeyExists : kHotKeyInternal;
      std::free(error);
    } else {
      ok.push_back(p.grab);
    }
  }
  // On a refusal the grabs that succeeded are undone, so nothing of the combination stays grabbed
  // and taken is left untouched.
  if (status != kHotKeyNoError) {
    release(keyCode, ok);
    xcb_flush(c);
    return status;
  }
  *taken = std::move(ok);
  return kHotKeyNoError;
}

void X11HotKeyService::release(int keyCode, const std::vector<Grab> &grabs) {
  xcb_connection_t *c = qtConnection();
  auto keycode = keys::toX11Keycode(keyCode);
  if (!c || !keycode) return;
  for (const Grab &g : grabs) xcb_ungrab_key(c, static_cast<xcb_keycode_t>(*keycode), g.root, g.modifiers);
}

int32_t X11HotKeyService::grab(int keyCode, uint32_t modifiers) {
  std::vector<Grab> taken;
  int32_t status = take(keyCode, modifiers, &taken);
  if (status == kHotKeyNoError) {
    // Keyed by the pair exactly as given, the same pair nativeEventFilter rebuilds from a press.
    grabs_[{keyCode, modifiers}] = std::move(taken);
    xcb_flush(qtConnection());
  }
  return status;
}

void X11HotKeyService::ungrab(int keyCode, uint32_t modifiers) {
  auto it = grabs_.find({keyCode, modifiers});
  if (it == grabs_.end()) return;
  release(keyCode, it->second);
  grabs_.erase(it);
  // Forgets the key's held state so the first press after a later grab of the same key is not
  // taken for a repeat.
  if (auto keycode = keys::toX11Keycode(keyCode)) down_.erase(static_cast<uint8_t>(*keycode));
  if (xcb_connection_t *c = qtConnection()) xcb_flush(c);
}

bool X11HotKeyService::probe(int keyCode, uint32_t modifiers) {
  std::vector<Grab> taken;
  int32_t status = take(keyCode, modifiers, &taken);
  if (status == kHotKeyNoError) {
    release(keyCode, taken);
    xcb_flush(qtConnection());
  }
  // True only for a BadAccess refusal, meaning another client holds the combination; a combination
  // that could be taken is released at once, and other failures report false.
  return status == kHotKeyExists;
}

bool X11HotKeyService::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
  // Returning false lets Qt deliver the event as usual.
  if (eventType != "xcb_generic_event_t" || grabs_.empty()) return false;
  auto *event = static_cast<xcb_generic_event_t *>(message);
  // The high bit of response_type marks events sent with SendEvent; masking it treats them like
  // events from the server.
  uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  // Press and release events share one layout.
  auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
  if (type == XCB_KEY_RELEASE) {
    // The modifiers may be let go first, so a release counts whatever state it carries.
    if (!down_.count(key->detail)) return false;
    // X auto-repeat sends a release and a press for every repeat while the key stays down; the
    // server's key map tells the two apart, and the repeat's press carries the release's time.
    if (!keyIsDown(key->detail)) {
      down_.erase(key->detail);
      // The time lets the press that auto-repeat sends with the same timestamp be recognised
      // below.
      released_[key->detail] = key->time;
    }
    // Every release of a held grabbed key is consumed, whether it ends the hold or belongs to a
    // repeat.
    return true;
  }
  auto code = keys::fromX11Keycode(key->detail);
  if (!code) return false;
  // With Control and Num Lock down, the state still maps to the Control-only binding.
  uint32_t bits = keys::hotKeyBitsFromFlags(keys::flagsFromX11Mask(key->state & kBindingMask));
  auto it = grabs_.find({*code, bits});
  if (it == grabs_.end()) return false;
  bool atGrabbedRoot = false;
  // A press counts only when reported at one of the binding's roots.
  for (const Grab &g : it->second) atGrabbedRoot |= g.root == key->event;
  if (!atGrabbedRoot) return false;
  if (!down_.insert(key->detail).second) return true;  // auto-repeat of a held combination
  auto released = released_.find(key->detail);
  if (released != released_.end() && released->second == key->time) return true;  // a repeat's press
  // Handlers run on a later turn of the main loop, outside Qt's event delivery.
  QTimer::singleShot(0, &context_, [this, c = *code, bits] { combinationPressed(c, bits); });
  return true;
}

namespace keys {

QString layoutKeyLabel(int code) {
  xcb_connection_t *c = qtConnection();
  std::optional<int> keycode = toX11Keycode(code);
  if (!c || !keycode || *keycode > 255) return QString();
  xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
  if (!symbols) return QString();
  // The first group's unshifted symbol: what the key cap's main character is.
  xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, static_cast<xcb_keycode_t>(*keycode), 0);
  xcb_key_symbols_free(symbols);
  char32_t unicode = 0;
  // Latin-1 keysyms equal their code points, and keysyms with 0x01000000 set carry the code point
  // in the low 24 bits: 0x010003b1 gives U+03B1.
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) unicode = sym;  // Latin-1 keysyms
  else if ((sym & 0xff000000) == 0x01000000) unicode = sym & 0x00ffffff;           // Unicode keysyms
  if (!unicode) return QString();
  QString text = QString::fromUcs4(&unicode, 1).toUpper();
  // A symbol that is not printable or is whitespace yields an empty label.
  for (QChar ch : text)
    if (!ch.isPrint() || ch.isSpace()) return QString();
  return text;
}

}  // namespace keys

}  // namespace qs::platform
