// The native plug-in host. Everything runs on the caller's thread except the package reads (one
// joinable thread per job) and the worker runs (the launcher's own threads); the pump joins a
// thread only after its done flag is set, so no call of the host waits.
#include "quobi/plugin_host.h"

#include <quobi/core.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host_testing.h"

namespace {

// 14680064 is 14 × 1048576 (14 MiB); to_core, from_core and run_output all refuse a length equal
// to or above it.
constexpr size_t kMaxCoreText = 14680064;  // texts this long or longer never cross to the core
// The same 8 MiB bound the Linux platform applies to package files, checked again on whatever a
// platform's read_zip returns.
constexpr size_t kMaxPackageBytes = 8388608;
// At most eight jobs at once; the cancel list in pump is read only this far.
constexpr size_t kJobSlots = 8;
// When all 64 slots hold other plugins, set_icon drops the new icon without a message.
constexpr size_t kIconSlots = 64;
// open restores at most this many packages from the requirements list.
constexpr int32_t kMaxArchives = 64;
// Added to the caller's flags in every host, and passed on as the mask for registry snapshots.
constexpr int32_t kUserPluginsFlag = 16;
// 2147483646 is INT32_MAX − 1, the largest ticket or handle parse_id accepts.
constexpr int32_t kLastId = 2147483646;

constexpr PluginHostStore kDiskStore = {qs_plugin_store_read_snapshot, qs_plugin_store_read_zip,
                                        qs_plugin_store_replace_snapshot, qs_plugin_store_stage_zip};
// Both globals are copied into a host when it opens, so changing them affects only hosts opened
// afterwards.
PluginHostStore g_store = kDiskStore;
PluginHostRequest g_request = plugin_application_request;
// Read by start_thread, so a test can make thread creation fail.
std::atomic<bool> g_refuse_threads{false};

// ---- texts across the core boundary ----

int32_t core_count(const void *object) {
  // Reads the 32-bit count laid out just before the object's first byte; memcpy avoids an aligned
  // load from that address.
  int32_t count = 0;
  std::memcpy(&count, static_cast<const char *>(object) - sizeof count, sizeof count);
  return count;
}

// One core text, released with the object.
class CoreText {
 public:
  CoreText() = default;
  explicit CoreText(CoreString text) : text_(text) {}
  CoreText(CoreText &&other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  // Swapping hands the old text to `other`, which releases it when it is destroyed.
  CoreText &operator=(CoreText &&other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  CoreText(const CoreText &) = delete;
  CoreText &operator=(const CoreText &) = delete;
  ~CoreText() {
    if (text_ != nullptr) core_release(text_);
  }
  CoreString get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  CoreString text_ = nullptr;
};

// A UTF-8 text as a core text; none when it is too long or does not convert.
CoreText to_core(std::string_view text) {
  // Checking the length first also keeps the int32 cast below in range: 14680063 fits easily.
  if (text.size() >= kMaxCoreText) return {};
  CoreBytes bytes = core_make_bytes(static_cast<int32_t>(text.size()));
  if (bytes == nullptr) return {};
  // memcpy is skipped for empty input, whose data() may be null.
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  CoreText converted(plugin_application_decode_utf8(bytes));
  core_release(bytes);
  // The decoder answers the empty text for input it refuses.
  if (converted && core_count(converted.get()) == 0 && !text.empty()) return {};
  return converted;
}

// A core text as UTF-8; none when it does not convert or is too long.
std::optional<std::string> from_core(CoreString text) {
  // Null gives no value, distinct from an empty string.
  if (text == nullptr) return std::nullopt;
  CoreBytes bytes = plugin_application_encode_utf8(text);
  if (bytes == nullptr) return std::nullopt;
  std::optional<std::string> out;
  const int32_t count = core_count(bytes);
  // A negative or too large count gives no value, but the bytes are still released.
  if (count >= 0 && static_cast<size_t>(count) < kMaxCoreText) {
    out.emplace(reinterpret_cast<const char *>(bytes), static_cast<size_t>(count));
  }
  core_release(bytes);
  return out;
}

// Tickets, cancel elements and the application handle: whole decimal numbers 1 to 2,147,483,646.
std::optional<int32_t> parse_id(std::string_view text) {
  // More than ten digits cannot be at most 2147483646, and ten nines still fit in int64, so the
  // loop cannot overflow. Leading zeros pass ("007" is 7); "0", signs and spaces do not.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kLastId) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A JSON string of raw bytes: quotation mark and backslash escaped, control characters as
// \u00XX, every other byte as it is; null for an absent text.
void append_json(std::string &out, const char *text, size_t size) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// strlen stops at the first NUL, so this form cannot carry embedded NUL bytes.
void append_json(std::string &out, const char *text) { append_json(out, text, text ? std::strlen(text) : 0); }
// An absent text serialises as null, used for missing worker output.
void append_json(std::string &out, const std::optional<std::string> &text) {
  append_json(out, text ? text->data() : nullptr, text ? text->size() : 0);
}

// One field of a core reply (or of any JSON object text).
CoreText core_field(CoreString reply, const char *key, int32_t index, const char *subkey, int32_t mode) {
  if (reply == nullptr) return {};
  CoreText core_key = to_core(key);
  CoreText core_subkey = to_core(subkey);
  if (!core_key || !core_subkey) return {};
  return CoreText(plugin_application_reply_field(reply, core_key.get(), index, core_subkey.get(), mode));
}

// Every failure gives the empty string, so callers cannot tell an absent field from an empty one.
std::string text_field(CoreString reply, const char *key, int32_t index = -1, const char *subkey = "",
                       int32_t mode = 0) {
  CoreText field = core_field(reply, key, index, subkey, mode);
  return from_core(field.get()).value_or(std::string());
}

// The answer of one operation; no text when the request could not be sent.
struct Reply {
  CoreText text;

  std::string field(const char *key, int32_t index = -1, const char *subkey = "") const {
    return text_field(text.get(), key, index, subkey, 0);
  }
  std::string json(const char *key, int32_t index = -1) const { return text_field(text.get(), key, index, "", 1); }
  // A reply that was never sent has no text, so it is not ok.
  bool ok() const { return json("ok") == "true"; }
  std::string message() const {
    std::string message = field("error", -1, "message");
    return message.empty() ? "Plugin operation failed." : message;
  }
};

// ---- packages ----

struct Package {
  // Owns the parsed ZIP, cleared on destruction; copying is deleted so the same ZIP is never
  // cleared twice. `digest` holds 64 hex digits plus NUL.
  PluginZipPackage zip{};
  char digest[65] = {};

  Package() = default;
  Package(const Package &) = delete;
  Package &operator=(const Package &) = delete;
  ~Package() { qs_plugin_zip_clear(&zip); }
};

void set_message(char message[256], const char *text) { std::snprintf(message, 256, "%s", text); }

// Digest check, ZIP read and manifest check, shared by the package-read threads and opening.
bool unpack(const QSDesktopPluginsPlatform &platform, const uint8_t *bytes, size_t size, const char *expected,
            Package &package, char message[256]) {
  // Order matters: the digest is taken over the raw bytes before the ZIP is parsed. A failing
  // sha256 callback leaves `message` untouched, so callers fall back to a generic text.
  if (!platform.sha256(platform.context, bytes, size, package.digest)) return false;
  package.digest[64] = '\0';
  // Imports pass no expected digest, since they learn it here; calls and restore pass the digest
  // under which the store holds the file, so content that does not hash to its name is refused.
  if (expected != nullptr && std::strcmp(package.digest, expected) != 0) {
    set_message(message, "Plugin ZIP digest does not match its content.");
    return false;
  }
  int code = 0;
  if (!qs_plugin_zip_read(bytes, size, platform.inflate, platform.context, &package.zip, &code)) {
    set_message(message, qs_plugin_zip_error_text(code));
    return false;
  }
  // The ZIP is cleared at once, so a refused package keeps no module or manifest.
  if (std::memchr(package.zip.manifest, 0, package.zip.manifest_size) != nullptr) {
    qs_plugin_zip_clear(&package.zip);
    set_message(message, "Plugin manifest contains a NUL byte.");
    return false;
  }
  return true;
}

std::string manifest_text(const Package &package) {
  return std::string(reinterpret_cast<const char *>(package.zip.manifest), package.zip.manifest_size);
}

// ---- jobs ----

enum class JobKind { Import, Call };

// A job is an import or a call held in a slot. The read thread writes package, message and
// read_succeeded before setting `done`; the caller's thread reads them only after the join. Ticket
// 0 means the core has issued no ticket yet, and the finish functions then send nothing.
struct Job {
  JobKind kind = JobKind::Call;
  bool thread_started = false;
  bool read_succeeded = false;
  bool cancelled = false;
  bool completion_pending = false;
  bool import_succeeded = false;
  int32_t ticket = 0;
  int32_t capture = 0;
  std::string path;    // import
  std::string digest;  // call
  std::string tool_id;
  std::string request;
  Package package;
  QSPluginProcess *process = nullptr;
  char message[256] = {};
  std::thread thread;
  // advance polls this flag and joins only once it is set, so the join never waits.
  std::atomic<bool> done{false};
};

struct IconSlot {
  // Empty marks a free slot.
  std::string plugin_id;  // empty for an empty slot
  std::vector<uint8_t> bytes;
};

// What a package-read thread needs besides its job; copied so that it owns nothing of the host.
struct ReadContext {
  std::string root;
  PluginHostStore store;
  QSDesktopPluginsPlatform platform;
};

// Reads the file through the platform, unpacks it without an expected digest, then stages the
// bytes in the store under the computed digest. An unsynced stage counts only if the bytes read
// back are identical.
void read_import(Job &job, const ReadContext &context) {
  uint8_t *bytes = nullptr;
  size_t size = 0;
  bool ok = context.platform.read_zip(context.platform.context, job.path.c_str(), &bytes, &size, job.message);
  job.message[255] = '\0';
  // Size bounds are checked again here, whatever the platform callback claims.
  ok = ok && bytes != nullptr && size >= 1 && size <= kMaxPackageBytes &&
       unpack(context.platform, bytes, size, nullptr, job.package, job.message);
  if (ok) {
    // The ZIP is in the store before the core sees the package.
    PluginStoreError error{};
    const int code = context.store.stage_zip(context.root.c_str(), job.package.digest, bytes, size, &error);
    if (code == QS_PLUGIN_STORE_UNSYNCED) {
      PluginStoreBytes back{};
      PluginStoreError ignored{};
      ok = context.store.read_zip(context.root.c_str(), job.package.digest, &back, &ignored) == QS_PLUGIN_STORE_OK &&
           back.length == size && std::memcmp(back.data, bytes, size) == 0;
      qs_plugin_store_bytes_free(&back);
    } else {
      ok = code == QS_PLUGIN_STORE_OK;
    }
    if (!ok) set_message(job.message, error.message);
  }
  // Freed with std::free for success and failure alike: the host owns the buffer read_zip returns.
  std::free(bytes);
  job.read_succeeded = ok;
}

// Loads the installed ZIP named by the digest from startCall and unpacks it against that digest.
void read_call(Job &job, const ReadContext &context) {
  PluginStoreBytes zip{};
  PluginStoreError error{};
  const int code = context.store.read_zip(context.root.c_str(), job.digest.c_str(), &zip, &error);
  bool ok = false;
  if (code == QS_PLUGIN_STORE_ABSENT) {
    set_message(job.message, "Installed plugin ZIP is missing.");
  } else if (code != QS_PLUGIN_STORE_OK) {
    set_message(job.message, error.message);
  } else {
    ok = unpack(context.platform, zip.data, zip.length, job.digest.c_str(), job.package, job.message);
  }
  qs_plugin_store_bytes_free(&zip);
  job.read_succeeded = ok;
}

// The output text of a finished run, or none when the run counts as failed.
std::optional<std::string> run_output(uint32_t state, const PluginProcessResult &result) {
  // Counts as failed: any state but success, no output, zero bytes, 14 MiB or more, or any NUL
  // byte.
  if (state != QS_PLUGIN_PROCESS_SUCCEEDED || result.output == nullptr || result.output_size == 0 ||
      result.output_size >= kMaxCoreText || std::memchr(result.output, 0, result.output_size) != nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char *>(result.output), result.output_size);
}

}  // namespace

struct QSDesktopPlugins {
  std::string root;
  std::string worker;
  // The handle from plugin_application_open; 0 until open succeeds.
  int32_t application = 0;
  int32_t mask = 0;
  QSDesktopPluginsCallbacks callbacks{};
  QSDesktopPluginsPlatform platform{};
  PluginHostStore store{};
  PluginHostRequest request = plugin_application_request;
  // unique_ptr keeps each Job at a fixed address, which the read thread holds by reference, even
  // while ownership moves into or out of a slot.
  std::array<std::unique_ptr<Job>, kJobSlots> jobs;
  std::array<IconSlot, kIconSlots> icons;
  // Set once by close and never cleared; from then on every job is cancelled and no messages are
  // reported.
  bool closing = false;
  // Set while the host calls into the core or the callbacks, so that a callback calling back in is
  // refused by accepting(), pump and close.
  bool busy = false;
  // Set when store and core may disagree on the index; like `closing`, it cancels jobs and refuses
  // every change.
  bool poisoned = false;

  // ---- talking to the core ----

  Reply send(const std::string &request) {
    Reply reply;
    // A reply without text: ok() is false and message() gives the generic text.
    if (request.size() >= kMaxCoreText) return reply;
    CoreText text = to_core(request);
    // `this->` is needed because the parameter `request` hides the member function pointer of that
    // name.
    if (text) reply.text = CoreText(this->request(application, text.get()));
    return reply;
  }

  // Leaves the object open for callers to add members and the closing brace: ("finishCall", 7)
  // gives {"op":"finishCall","ticket":7.
  std::string ticket_request(const char *op, int32_t ticket) const {
    return std::string("{\"op\":\"") + op + "\",\"ticket\":" + std::to_string(ticket);
  }

  Reply send_output(const char *op, int32_t ticket, const std::optional<std::string> &output) {
    std::string request = ticket_request(op, ticket) + ",\"output\":";
    append_json(request, output);
    return send(request + "}");
  }

  // Silent while closing or without a message callback; is_error is false for notices such as
  // "Plugin installed.".
  void report(const char *text, bool is_error = true) {
    if (!closing && callbacks.message != nullptr) callbacks.message(callbacks.context, text, is_error);
  }
  void report(const std::string &text, bool is_error = true) { report(text.c_str(), is_error); }

  bool accepting() const { return !closing && !poisoned && !busy; }

  // ---- icons ----

  void set_icon(const std::string &plugin_id, const Package *package) {
    // First clears any slot already held by this plugin, then falls back to the first free slot.
    // With no package (an uninstall) the cleared slot stays empty, which removes the icon; an
    // empty id or a package without an icon also leaves nothing stored.
    IconSlot *slot = nullptr;
    for (IconSlot &icon : icons) {
      if (icon.plugin_id == plugin_id) {
        icon = IconSlot{};
        slot = &icon;
        break;
      }
    }
    if (slot == nullptr) {
      for (IconSlot &icon : icons) {
        if (icon.plugin_id.empty()) {
          slot = &icon;
          break;
        }
      }
    }
    if (slot == nullptr || plugin_id.empty() || package == nullptr || package->zip.has_icon == 0 ||
        package->zip.icon_size == 0) {
      return;
    }
    slot->plugin_id = plugin_id;
    slot->bytes.assign(package->zip.icon, package->zip.icon + package->zip.icon_size);
  }

  // ---- publication of a reserved index change ----

  bool publish_change(const Reply &reserved, const std::optional<std::string> &plugin_id, const Package *package) {
    // The reserved reply carries a ticket, the registry document, the stored index it expects and
    // the next index. The flow is: snapshot, preflight by the application, replace in the store,
    // publishComplete to the core, then publish. On success the snapshot goes to publish and is
    // not closed here; on every other path it is closed and discard is called.
    if (!reserved.ok()) {
      report(reserved.message());
      return false;
    }
    const std::optional<int32_t> ticket = parse_id(reserved.json("ticket"));
    CoreText document = core_field(reserved.text.get(), "registry", -1, "", 1);
    const std::optional<std::string> registry = from_core(document.get());
    const std::string expected = reserved.field("expected");
    const std::string next = reserved.field("next");
    // No snapshot is opened without a non-empty registry document, so a nonzero snapshot implies
    // `registry` has a value, which the dereferences below rely on.
    const int32_t snapshot =
        document && registry && !registry->empty() ? tool_registry_snapshot_open_packages(document.get(), mask) : 0;
    // Tells the core the change was not saved, when a ticket exists, so it can drop the
    // reservation.
    auto refuse = [&](const char *message) {
      report(message);
      if (ticket) send(ticket_request("publishComplete", *ticket) + ",\"saved\":false}");
      callbacks.discard(callbacks.context);
      if (snapshot != 0) tool_registry_snapshot_close(snapshot);
      return false;
    };
    if (!ticket || snapshot == 0 || next.empty()) return refuse("Cannot prepare the tool configuration.");
    if (!callbacks.preflight(callbacks.context, snapshot, registry->c_str())) {
      return refuse("Finish the active screenshot edit before changing tools.");
    }

    PluginStoreError error{};
    // An empty expected text is passed as "no expected index", and the store replaces the snapshot
    // only when the stored index matches.
    const int code = store.replace_snapshot(root.c_str(), !expected.empty(),
                                            reinterpret_cast<const uint8_t *>(expected.data()), expected.size(),
                                            reinterpret_cast<const uint8_t *>(next.data()), next.size(), &error);
    // `saved` means the store took the write; `confirmed` means the stored bytes are known to
    // equal `next`.
    bool saved = code == QS_PLUGIN_STORE_OK || code == QS_PLUGIN_STORE_UNSYNCED;
    bool confirmed = code == QS_PLUGIN_STORE_OK;
    if (code == QS_PLUGIN_STORE_UNSYNCED) {
      // Visible but maybe not durable: only the bytes read back tell what the store holds.
      PluginStoreBytes back{};
      PluginStoreError ignored{};
      confirmed = store.read_snapshot(root.c_str(), &back, &ignored) == QS_PLUGIN_STORE_OK &&
                  back.length == next.size() && std::memcmp(back.data, next.data(), next.size()) == 0;
      qs_plugin_store_bytes_free(&back);
    } else if (!saved) {
      report(error.message[0] != '\0' ? error.message : "Cannot save the plugin index.");
    }

    // The core learns whether the store changed even when the write is unconfirmed, so both sides
    // can follow it.
    const Reply completed = send(ticket_request("publishComplete", *ticket) + (saved ? ",\"saved\":true}" : ",\"saved\":false}"));
    if (saved && confirmed && completed.ok() && completed.json("published") == "true") {
      if (plugin_id) set_icon(*plugin_id, package);
      callbacks.publish(callbacks.context, snapshot, registry->c_str());
      return true;
    }
    callbacks.discard(callbacks.context);
    if (saved) {
      // The store may hold an index the core does not: nothing more may be changed until the
      // application is started again and reads the store.
      poisoned = true;
      report("The plugin index changed during publication. Reopen Quobi Snap to reload it.");
    }
    tool_registry_snapshot_close(snapshot);
    return false;
  }

  // ---- jobs ----

  bool start_thread(Job &job) {
    // A refusal here leaves the job untouched, as if creating the thread had failed.
    if (g_refuse_threads.load()) return false;
    ReadContext context{root, store, platform};
    try {
      // The job is captured by reference, which holds because the Job stays on the heap at one
      // address; the context is moved into the closure, so the thread owns its own copy.
      // std::thread throws system_error when no thread can be made.
      job.thread = std::thread([&job, context = std::move(context)] {
        if (job.kind == JobKind::Import) {
          read_import(job, context);
        } else {
          read_call(job, context);
        }
        job.done.store(true);  // the thread's last act
      });
    } catch (const std::system_error &) {
      return false;
    }
    // Set only after construction succeeded; advance uses it to decide whether a join is owed.
    job.thread_started = true;
    return true;
  }

  bool start_worker(Job &job) {
    // An empty request from the core means there is nothing to run.
    if (job.request.empty()) return false;
    PluginProcessOptions options{};
    options.worker_path = worker.c_str();
    options.module_bytes = job.package.zip.module;
    options.input_bytes = reinterpret_cast<const uint8_t *>(job.request.data());
    options.wire_request.module_size = job.package.zip.module_size;
    options.wire_request.input_size = job.request.size();
    // 262144 is 256 KiB, well under the 14 MiB bound that run_output applies.
    options.wire_request.output_limit = 262144;
    options.wire_request.fuel = 50000000;
    options.wire_request.timeout_ms = 1000;
    options.wire_request.max_pages = 1024;
    options.stderr_limit = 4096;
    options.deadline_ms = 5000;
    job.process = qs_plugin_process_start(&options);
    return job.process != nullptr;
  }

  // The end of a call: "finishCall", and the result or message its reply carries.
  void finish_call(Job &job, const std::optional<std::string> &output, bool ran) {
    // Reported only when the worker actually ran, gave no usable output and was not cancelled;
    // callers pass ran as false on paths that have already reported.
    if (ran && !output && !job.cancelled) report("Plugin execution failed.");
    if (job.ticket == 0) return;
    const Reply reply = send_output("finishCall", job.ticket, output);
    // finishCall is sent even for a cancelled job, so the core releases the ticket; only the
    // result is dropped.
    if (job.cancelled || closing || poisoned) return;
    if (!reply.ok()) {
      report(reply.message());
      return;
    }
    if (callbacks.result == nullptr) return;
    const std::string result = reply.field("result");
    // documentChanged passes empty title and text with the flag set; a text result is passed on
    // only when both title and text are non-empty; any other result is ignored.
    if (result == "documentChanged") {
      callbacks.result(callbacks.context, job.capture, job.tool_id.c_str(), "", "", true);
    } else if (result == "text") {
      const std::string title = reply.field("title");
      const std::string text = reply.field("text");
      if (!title.empty() && !text.empty()) {
        callbacks.result(callbacks.context, job.capture, job.tool_id.c_str(), title.c_str(), text.c_str(), false);
      }
    }
  }

  // The end of an import: "healthComplete" and, for a healthy package, its publication.
  void finish_import(Job &job, const std::optional<std::string> &output) {
    // healthComplete lets the core judge the worker output; only when it answers ready is the
    // install reserved and published.
    if (job.ticket == 0) return;
    const Reply health = send_output("healthComplete", job.ticket, output);
    if (job.cancelled) return;
    if (!health.ok()) {
      report(health.message());
      return;
    }
    // When output exists, the core's refusal of it is not reported here.
    if (health.json("ready") != "true") {
      if (!output) report("The plugin worker could not complete its health check.");
      return;
    }
    const Reply reserved = send(ticket_request("reserveInstall", job.ticket) + "}");
    CoreText manifest = to_core(manifest_text(job.package));
    // The manifest is read as a JSON object; without a pluginId the id is empty, and set_icon then
    // stores nothing.
    const std::string plugin_id = text_field(manifest.get(), "pluginId");
    if (publish_change(reserved, plugin_id, &job.package)) {
      report("Plugin installed.", false);
      job.import_succeeded = true;
    } else if (!reserved.ok()) {
      send(ticket_request("cancelInstall", job.ticket) + "}");
    }
  }

  // After the package read: the next step of the job's road. False when the job has ended.
  bool after_read(Job &job) {
    // A failed or cancelled read still runs the finish path so the core can release any ticket; an
    // import that fails here has ticket 0, finish_import sends nothing, and remove_job reports
    // import_complete(false).
    if (!job.read_succeeded || job.cancelled) {
      if (!job.read_succeeded && !job.cancelled) {
        report(job.message[0] != '\0' ? job.message : "Cannot load the plugin ZIP.");
      }
      if (job.kind == JobKind::Call) {
        finish_call(job, std::nullopt, false);
      } else {
        finish_import(job, std::nullopt);
      }
      return false;
    }
    if (job.kind == JobKind::Call) {
      if (start_worker(job)) return true;
      report("Cannot start the plugin worker.");
      finish_call(job, std::nullopt, false);
      return false;
    }
    // The package is prepared with its manifest and digest; the core's reply supplies the ticket
    // and the request for the health-check run.
    std::string request = "{\"op\":\"prepareInstall\",\"importApproved\":true,\"manifest\":";
    append_json(request, reinterpret_cast<const char *>(job.package.zip.manifest), job.package.zip.manifest_size);
    request += ",\"digest\":";
    append_json(request, job.package.digest);
    const Reply prepared = send(request + "}");
    // Nothing to finish: the job still has ticket 0.
    if (!prepared.ok()) {
      report(prepared.message());
      return false;
    }
    job.ticket = parse_id(prepared.json("ticket")).value_or(0);
    job.request = prepared.field("request");
    if (job.ticket != 0 && start_worker(job)) return true;
    finish_import(job, std::nullopt);
    return false;
  }

  // The job is moved out first, so its slot is already free during import_complete, and the Job
  // (with its package) is destroyed when this returns. busy is set during pump, so the callback
  // cannot start new work here.
  void remove_job(size_t index) {
    std::unique_ptr<Job> job = std::move(jobs[index]);
    if (job->kind == JobKind::Import && job->completion_pending && callbacks.import_complete != nullptr) {
      callbacks.import_complete(callbacks.context, job->import_succeeded);
    }
  }

  // One step of the job in a slot.
  void advance(size_t index) {
    // Closing or poisoning cancels each remaining job on its next step.
    Job &job = *jobs[index];
    if (closing || poisoned) job.cancelled = true;
    if (job.thread_started) {
      // Not finished yet: pump returns at once instead of blocking on the read.
      if (!job.done.load(std::memory_order_acquire)) return;
      job.thread.join();
      job.thread_started = false;
      if (!after_read(job)) {
        remove_job(index);
        return;
      }
    }
    if (job.process == nullptr) return;
    // Cancellation is requested again on each step until poll reports an end.
    if (job.cancelled) qs_plugin_process_cancel(job.process);
    PluginProcessResult result{};
    const uint32_t state = qs_plugin_process_poll(job.process, &result);
    if (state == QS_PLUGIN_PROCESS_RUNNING) return;
    // The output is copied into a string before the process is closed.
    const std::optional<std::string> output = run_output(state, result);
    qs_plugin_process_close(job.process);
    job.process = nullptr;
    if (job.kind == JobKind::Call) {
      finish_call(job, output, true);
    } else {
      finish_import(job, output);
    }
    remove_job(index);
  }

  void pump() {
    // Held for the whole pass, so callbacks reached from the steps below cannot re-enter pump or
    // start new work.
    busy = true;
    // A refusal has no "cancel" member, so its first element already ends the list.
    const Reply status = send("{\"op\":\"status\"}");
    for (int32_t i = 0; i < static_cast<int32_t>(kJobSlots); ++i) {
      // Cancel elements are read by index 0 to 7; the first missing or malformed ticket ends the
      // list.
      const std::optional<int32_t> ticket = parse_id(status.json("cancel", i));
      if (!ticket) break;
      for (auto &job : jobs) {
        if (job && job->ticket == *ticket) job->cancelled = true;
      }
    }
    // Slots advance in index order; a job that ends frees its slot during this pass.
    for (size_t i = 0; i < kJobSlots; ++i) {
      if (jobs[i]) advance(i);
    }
    busy = false;
  }

  bool has_jobs() const {
    for (const auto &job : jobs) {
      if (job) return true;
    }
    return false;
  }

  // Returns kJobSlots when all eight slots are taken.
  size_t first_free_slot() const {
    for (size_t i = 0; i < kJobSlots; ++i) {
      if (!jobs[i]) return i;
    }
    return kJobSlots;
  }

  // ---- opening ----

  // Restores the installed packages and opens the application; false after a message.
  bool open(const char *layout) {
    // Order: stored index, package requirements, each package restored and checked against its
    // digest, application open, then the initial registry published. An absent index is treated as
    // the empty index.
    std::string index;
    PluginStoreBytes stored{};
    PluginStoreError error{};
    const int code = store.read_snapshot(root.c_str(), &stored, &error);
    if (code == QS_PLUGIN_STORE_OK) {
      // A stored index of zero length is invalid, unlike an absent one.
      const bool valid = stored.length > 0 && std::memchr(stored.data, 0, stored.length) == nullptr;
      if (valid) index.assign(reinterpret_cast<const char *>(stored.data), stored.length);
      qs_plugin_store_bytes_free(&stored);
      if (!valid) {
        report("The plugin settings index is invalid.");
        return false;
      }
    } else if (code != QS_PLUGIN_STORE_ABSENT) {
      report(error.message[0] != '\0' ? error.message : "The plugin settings index is invalid.");
      return false;
    }
    CoreText index_text = to_core(index);
    if (!index_text) {
      report("The plugin settings index is not UTF-8.");
      return false;
    }

    CoreText requirements(plugin_application_requirements(index_text.get()));
    if (text_field(requirements.get(), "ok", -1, "", 1) != "true") {
      const std::string message = text_field(requirements.get(), "error", -1, "message");
      report(message.empty() ? "Plugin operation failed." : message);
      return false;
    }
    std::string archives = "{\"archives\":[";
    // The list ends at the first empty digest or after 64 packages.
    for (int32_t i = 0; i < kMaxArchives; ++i) {
      const std::string digest = text_field(requirements.get(), "packages", i, "digest");
      if (digest.empty()) break;
      const std::string plugin_id = text_field(requirements.get(), "packages", i, "pluginId");
      char message[256] = {};
      PluginStoreBytes zip{};
      PluginStoreError zip_error{};
      const int zip_code = store.read_zip(root.c_str(), digest.c_str(), &zip, &zip_error);
      Package package;
      bool ok = false;
      if (zip_code == QS_PLUGIN_STORE_ABSENT) {
        set_message(message, "Installed plugin ZIP is missing.");
      } else if (zip_code != QS_PLUGIN_STORE_OK) {
        set_message(message, zip_error.message);
      } else {
        ok = unpack(platform, zip.data, zip.length, digest.c_str(), package, message);
      }
      qs_plugin_store_bytes_free(&zip);
      if (!ok) {
        report(message[0] != '\0' ? message : "Cannot restore an installed plugin.");
        return false;
      }
      // A comma goes before every element after the first, giving
      // {"archives":[{"digest":…,"manifest":…},{…}]}.
      archives += i > 0 ? ",{\"digest\":" : "{\"digest\":";
      append_json(archives, digest.c_str());
      archives += ",\"manifest\":";
      append_json(archives, reinterpret_cast<const char *>(package.zip.manifest), package.zip.manifest_size);
      archives += "}";
      // Icons are set while restoring, before the application is known to open.
      set_icon(plugin_id, &package);
    }
    archives += "]}";
    CoreText archives_text = to_core(archives);
    CoreText layout_text = to_core(layout);
    if (!archives_text || !layout_text) {
      // A failed archives text names the restore; a failed layout text gets the generic message.
      report(!archives_text ? "Cannot restore an installed plugin." : "Plugin operation failed.");
      return false;
    }
    CoreText opened(plugin_application_open(index_text.get(), archives_text.get(), layout_text.get()));
    if (text_field(opened.get(), "ok", -1, "", 1) != "true") {
      const std::string message = text_field(opened.get(), "error", -1, "message");
      report(message.empty() ? "Plugin operation failed." : message);
      return false;
    }
    // A handle outside 1 to 2147483646 leaves 0, which counts as failure.
    application = parse_id(text_field(opened.get(), "application", -1, "", 1)).value_or(0);
    if (application == 0) {
      report("Plugin operation failed.");
      return false;
    }

    const Reply registry = send("{\"op\":\"registry\"}");
    if (registry.ok()) {
      const std::optional<std::string> document = from_core(registry.text.get());
      const int32_t snapshot = document ? tool_registry_snapshot_open_packages(registry.text.get(), mask) : 0;
      if (snapshot != 0 && callbacks.preflight(callbacks.context, snapshot, document->c_str())) {
        callbacks.publish(callbacks.context, snapshot, document->c_str());
        return true;
      }
      callbacks.discard(callbacks.context);
      if (snapshot != 0) tool_registry_snapshot_close(snapshot);
    } else {
      report(registry.message());
      callbacks.discard(callbacks.context);
    }
    // Every failure after the application opened closes it here, since the caller destroys the
    // host.
    plugin_application_close(application);
    return false;
  }
};

namespace {

// Non-null and non-empty.
bool present(const char *text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

extern "C" {

// Null restores the disk store.
void qs_desktop_plugins_store_for_testing(const PluginHostStore *store) { g_store = store ? *store : kDiskStore; }

void qs_desktop_plugins_requests_for_testing(PluginHostRequest request) {
  g_request = request ? request : plugin_application_request;
}

void qs_desktop_plugins_refuse_threads_for_testing(bool refuse) { g_refuse_threads.store(refuse); }

QSDesktopPlugins *qs_desktop_plugins_open_with_platform(const char *root, const char *worker, const char *layout,
                                                        int32_t flags, const QSDesktopPluginsCallbacks *callbacks,
                                                        const QSDesktopPluginsPlatform *platform) {
  // preflight, publish and discard are required; message, result and import_complete may be null
  // and are checked before each use.
  if (root == nullptr || worker == nullptr || layout == nullptr || callbacks == nullptr || platform == nullptr ||
      callbacks->preflight == nullptr || callbacks->publish == nullptr || callbacks->discard == nullptr ||
      platform->read_zip == nullptr || platform->sha256 == nullptr || platform->inflate == nullptr) {
    return nullptr;
  }
  auto host = std::make_unique<QSDesktopPlugins>();
  host->root = root;
  host->worker = worker;
  // The user-plugins flag is always added to the caller's flags.
  host->mask = flags | kUserPluginsFlag;
  host->callbacks = *callbacks;
  host->platform = *platform;
  host->store = g_store;
  host->request = g_request;
  // busy holds during open, so callbacks reached from it cannot re-enter; on failure the
  // unique_ptr destroys the host, and on success the caller owns it until close returns true.
  host->busy = true;
  if (!host->open(layout)) return nullptr;
  host->busy = false;
  return host.release();
}

void qs_desktop_plugins_pump(QSDesktopPlugins *host) {
  // Refused while busy, such as from inside a callback.
  if (host == nullptr || host->busy) return;
  host->pump();
}

bool qs_desktop_plugins_import(QSDesktopPlugins *host, const char *path) {
  // Only one import may run at a time.
  if (host == nullptr || !host->accepting() || !present(path)) return false;
  for (const auto &job : host->jobs) {
    if (job && job->kind == JobKind::Import) return false;
  }
  const size_t slot = host->first_free_slot();
  if (slot == kJobSlots) return false;
  auto job = std::make_unique<Job>();
  job->kind = JobKind::Import;
  job->path = path;
  // A thread that cannot be created is a read that failed before the core saw the package.
  if (!host->start_thread(*job)) return false;
  // Set only once the thread runs, so an import refused above never reaches import_complete.
  job->completion_pending = true;
  host->jobs[slot] = std::move(job);
  return true;
}

bool qs_desktop_plugins_invoke(QSDesktopPlugins *host, int32_t capture, const char *tool, const char *payload) {
  // Captures start at 1; a null payload is sent as JSON null.
  if (host == nullptr || !host->accepting() || capture < 1 || !present(tool)) return false;
  const size_t slot = host->first_free_slot();
  if (slot == kJobSlots) return false;
  // Held while talking to the core so no callback can re-enter.
  host->busy = true;
  auto job = std::make_unique<Job>();
  job->kind = JobKind::Call;
  job->capture = capture;
  job->tool_id = tool;
  std::string request = "{\"op\":\"startCall\",\"capture\":" + std::to_string(capture) + ",\"tool\":";
  append_json(request, tool);
  request += ",\"payload\":";
  append_json(request, payload);
  const Reply started = host->send(request + "}");
  bool running = false;
  if (!started.ok()) {
    host->report(started.message());
  } else {
    job->ticket = parse_id(started.json("ticket")).value_or(0);
    job->digest = started.field("digest");
    job->request = started.field("request");
    // The thread starts only when the core supplied a ticket, a digest and a request.
    if (job->ticket != 0 && !job->digest.empty() && !job->request.empty()) running = host->start_thread(*job);
    // A ticket that will not be followed is released at once with no output.
    if (!running && job->ticket != 0) host->send_output("finishCall", job->ticket, std::nullopt);
  }
  // A job that does not run is destroyed here and the call returns false.
  if (running) host->jobs[slot] = std::move(job);
  host->busy = false;
  return running;
}

// Also taken from inside a callback: an editor that closes must stop its calls. It calls back
// nothing, so it needs no busy flag of its own.
void qs_desktop_plugins_close_capture(QSDesktopPlugins *host, int32_t capture) {
  // Cancelled jobs end on a later pump; this call does not wait for them.
  if (host == nullptr) return;
  for (auto &job : host->jobs) {
    if (job && job->capture == capture) job->cancelled = true;
  }
  host->send("{\"op\":\"closeCapture\",\"capture\":" + std::to_string(capture) + "}");
}

namespace {

bool change_tools(QSDesktopPlugins *host, const std::string &request, const std::optional<std::string> &plugin_id) {
  // busy covers the reservation and the whole publication, including preflight and publish.
  host->busy = true;
  const Reply reserved = host->send(request);
  const bool published = host->publish_change(reserved, plugin_id, nullptr);
  host->busy = false;
  return published;
}

}  // namespace

bool qs_desktop_plugins_enabled(QSDesktopPlugins *host, const char *tool, bool enabled) {
  if (host == nullptr || !host->accepting() || !present(tool)) return false;
  std::string request = "{\"op\":\"reserveToolChange\",\"command\":{\"id\":";
  append_json(request, tool);
  request += enabled ? ",\"type\":\"enabled\",\"enabled\":true}}" : ",\"type\":\"enabled\",\"enabled\":false}}";
  return change_tools(host, request, std::nullopt);
}

bool qs_desktop_plugins_move(QSDesktopPlugins *host, const char *tool, const char *before) {
  if (host == nullptr || !host->accepting() || !present(tool) || before == nullptr) return false;
  std::string request = "{\"op\":\"reserveToolChange\",\"command\":{\"id\":";
  append_json(request, tool);
  request += ",\"type\":\"move\",\"group\":\"screenshot\",\"beforeId\":";
  // An empty `before` is sent as null.
  append_json(request, before[0] != '\0' ? before : nullptr);
  return change_tools(host, request + "}}", std::nullopt);
}

bool qs_desktop_plugins_uninstall(QSDesktopPlugins *host, const char *plugin_id) {
  if (host == nullptr || !host->accepting() || !present(plugin_id)) return false;
  std::string request = "{\"op\":\"reserveUninstall\",\"pluginId\":";
  append_json(request, plugin_id);
  // Passing the id makes a successful publication call set_icon with no package, which removes the
  // plugin's icon.
  return change_tools(host, request + "}", std::string(plugin_id));
}

// Also true while any job is left, even between pumps.
bool qs_desktop_plugins_busy(QSDesktopPlugins *host) { return host != nullptr && (host->busy || host->has_jobs()); }

const uint8_t *qs_desktop_plugins_icon(QSDesktopPlugins *host, const char *plugin_id, size_t *size) {
  // size is reset first, so every refusal answers 0.
  if (size != nullptr) *size = 0;
  if (host == nullptr || !present(plugin_id) || size == nullptr) return nullptr;
  for (const IconSlot &icon : host->icons) {
    if (icon.plugin_id == plugin_id && !icon.bytes.empty()) {
      *size = icon.bytes.size();
      // The bytes belong to the host; they change when set_icon next touches this slot and go away
      // when the host is closed.
      return icon.bytes.data();
    }
  }
  return nullptr;
}

bool qs_desktop_plugins_close(QSDesktopPlugins *host) {
  // A null host counts as already closed.
  if (host == nullptr) return true;
  if (!host->closing) {
    host->closing = true;
    // beginClose is sent only on the first call; later calls just keep draining.
    host->send("{\"op\":\"beginClose\"}");
  }
  // False means "call again later"; while busy (for instance inside a callback) nothing is
  // drained.
  if (host->busy) return false;
  host->pump();
  if (host->has_jobs()) return false;
  // A zero answer leaves the host open so close can be tried again; after true the pointer must
  // not be used.
  if (plugin_application_close(host->application) == 0) return false;
  delete host;
  return true;
}

}  // extern "C"
