#include "platform/PortalFolderDialog.h"

#include <dbus/dbus.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace kvinstaller::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kRequestToken = "kvinstaller_folder";
// The first file chooser version that can pick folders.
constexpr std::uint32_t kFolderVersion = 3;

struct ConnectionCloser {
  // A private connection must be closed before its last reference goes.
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Owns the text that libdbus puts into a DBusError.
class BusError {
 public:
  BusError() { dbus_error_init(&error_); }
  ~BusError() { dbus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  DBusError* get() { return &error_; }
  bool isSet() const { return dbus_error_is_set(&error_); }
  std::string text() const {
    if (!isSet())
      return "unknown error";
    return error_.message != nullptr ? error_.message : error_.name;
  }

 private:
  DBusError error_;
};

// A container being written into a message; abandoned unless closed, so that a failed append
// leaves the message consistent (it is then thrown away).
class OpenContainer {
 public:
  OpenContainer(DBusMessageIter& parent, int type, const char* signature) : parent_(parent) {
    opened_ = dbus_message_iter_open_container(&parent_, type, signature, &iter_);
  }
  ~OpenContainer() { dbus_message_iter_abandon_container_if_open(&parent_, &iter_); }
  OpenContainer(const OpenContainer&) = delete;
  OpenContainer& operator=(const OpenContainer&) = delete;

  bool opened() const { return opened_; }
  DBusMessageIter& iter() { return iter_; }
  bool close() { return dbus_message_iter_close_container(&parent_, &iter_); }

 private:
  DBusMessageIter& parent_;
  DBusMessageIter iter_ = DBUS_MESSAGE_ITER_INIT_CLOSED;
  bool opened_ = false;
};

// Appends one "{sv}" entry; `write` fills the variant.
template <typename Write>
bool appendOption(DBusMessageIter& dict, const char* key, const char* signature, Write write) {
  OpenContainer entry(dict, DBUS_TYPE_DICT_ENTRY, nullptr);
  if (!entry.opened() || !dbus_message_iter_append_basic(&entry.iter(), DBUS_TYPE_STRING, &key))
    return false;
  OpenContainer variant(entry.iter(), DBUS_TYPE_VARIANT, signature);
  return variant.opened() && write(variant.iter()) && variant.close() && entry.close();
}

bool appendBasicOption(DBusMessageIter& dict, const char* key, int type, const void* value) {
  const char signature[] = {static_cast<char>(type), '\0'};
  return appendOption(dict, key, signature, [&](DBusMessageIter& variant) {
    return dbus_message_iter_append_basic(&variant, type, value) != 0;
  });
}

// The portal takes folders as byte arrays ending in a NUL, since file names need not be UTF-8.
bool appendBytesOption(DBusMessageIter& dict, const char* key, const std::string& bytes) {
  return appendOption(dict, key, "ay", [&](DBusMessageIter& variant) {
    OpenContainer array(variant, DBUS_TYPE_ARRAY, "y");
    const char* data = bytes.c_str();  // with its terminating NUL
    return array.opened() &&
           dbus_message_iter_append_fixed_array(&array.iter(), DBUS_TYPE_BYTE, &data,
                                                static_cast<int>(bytes.size() + 1)) &&
           array.close();
  });
}

// Sends `request` and waits for its reply; an error reply or no reply gives null and `error`.
Message call(DBusConnection* connection, DBusMessage* request, std::string& error) {
  BusError busError;
  Message reply(dbus_connection_send_with_reply_and_block(connection, request, DBUS_TIMEOUT_USE_DEFAULT,
                                                          busError.get()));
  if (!reply)
    error = busError.text();
  return reply;
}

Message methodCall(const char* destination, const char* path, const char* interface, const char* method) {
  return Message(dbus_message_new_method_call(destination, path, interface, method));
}

bool addMatch(DBusConnection* connection, const std::string& rule, std::string& error) {
  BusError busError;
  dbus_bus_add_match(connection, rule.c_str(), busError.get());
  if (busError.isSet()) {
    error = busError.text();
    return false;
  }
  return true;
}

std::optional<std::uint32_t> fileChooserVersion(DBusConnection* connection, std::string& error) {
  Message request = methodCall(kPortalName, kPortalPath, DBUS_INTERFACE_PROPERTIES, "Get");
  const char* interface = kFileChooser;
  const char* property = "version";
  if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                            &property, DBUS_TYPE_INVALID)) {
    error = "out of memory";
    return std::nullopt;
  }
  Message reply = call(connection, request.get(), error);
  if (!reply)
    return std::nullopt;
  DBusMessageIter iter;
  DBusMessageIter variant;
  if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
    error = "unreadable version";
    return std::nullopt;
  }
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_UINT32) {
    error = "unreadable version";
    return std::nullopt;
  }
  dbus_uint32_t version = 0;
  dbus_message_iter_get_basic(&variant, &version);
  return version;
}

// The unique name that owns `name` now; empty with `error` when nobody does.
std::string nameOwner(DBusConnection* connection, const char* name, std::string& error) {
  Message request = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
  if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    error = "out of memory";
    return {};
  }
  Message reply = call(connection, request.get(), error);
  const char* owner = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID)) {
    if (reply)
      error = "unreadable owner";
    return {};
  }
  return owner;
}

// The portal names each request after the caller's unique name and the caller's token, so the
// path is known before the call and its answer cannot slip past.
std::string predictedRequestPath(DBusConnection* connection) {
  std::string sender = dbus_bus_get_unique_name(connection);
  if (!sender.empty() && sender.front() == ':')
    sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.')
      c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + kRequestToken;
}

std::string responseRule(const std::string& path) {
  return std::string("type='signal',interface='") + kRequest + "',member='Response',path='" + path + "'";
}

Message openFileRequest(const std::string& title, const std::filesystem::path& start) {
  Message request = methodCall(kPortalName, kPortalPath, kFileChooser, "OpenFile");
  if (!request)
    return nullptr;
  const char* parentWindow = "";
  // libdbus refuses strings that are not UTF-8; such a title falls back to the dialog's own.
  const char* titleText = dbus_validate_utf8(title.c_str(), nullptr) ? title.c_str() : "";
  const char* token = kRequestToken;
  dbus_bool_t yes = TRUE;
  dbus_bool_t no = FALSE;

  DBusMessageIter args;
  dbus_message_iter_init_append(request.get(), &args);
  if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parentWindow) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &titleText))
    return nullptr;
  OpenContainer options(args, DBUS_TYPE_ARRAY, "{sv}");
  if (!options.opened() || !appendBasicOption(options.iter(), "handle_token", DBUS_TYPE_STRING, &token) ||
      !appendBasicOption(options.iter(), "directory", DBUS_TYPE_BOOLEAN, &yes) ||
      !appendBasicOption(options.iter(), "multiple", DBUS_TYPE_BOOLEAN, &no))
    return nullptr;
  if (!start.empty() && !appendBytesOption(options.iter(), "current_folder", start.native()))
    return nullptr;
  if (!options.close())
    return nullptr;
  return request;
}

// The object path in the reply to OpenFile: where the answer will come from.
std::string requestHandle(DBusMessage* reply) {
  const char* handle = nullptr;
  if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
    return {};
  return handle;
}

// The first entry of "uris" in a response's results, or nullopt when there is none.
std::optional<std::string> firstUri(DBusMessageIter& results) {
  if (dbus_message_iter_get_arg_type(&results) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  DBusMessageIter entries;
  for (dbus_message_iter_recurse(&results, &entries); dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
      continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (std::string_view(key) != "uris" || !dbus_message_iter_next(&entry) ||
        dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
      continue;
    DBusMessageIter variant;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&variant) != DBUS_TYPE_STRING)
      return std::nullopt;
    DBusMessageIter uris;
    dbus_message_iter_recurse(&variant, &uris);
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING)
      return std::nullopt;
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&uris, &uri);
    return std::string(uri);
  }
  return std::nullopt;
}

// Reads a Response signal: the chosen folder, or an empty path with `error`.
std::filesystem::path folderFromResponse(DBusMessage* response, std::string& error) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(response, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32) {
    error = "Folder dialog: unreadable answer";
    return {};
  }
  dbus_uint32_t code = 0;
  dbus_message_iter_get_basic(&iter, &code);
  if (code == 1) {
    error = "Folder dialog: cancelled";
    return {};
  }
  if (code != 0) {
    error = "Folder dialog: ended without a choice (response " + std::to_string(code) + ")";
    return {};
  }
  dbus_message_iter_next(&iter);
  std::optional<std::string> uri = firstUri(iter);
  if (!uri) {
    error = "Folder dialog: the answer names no folder";
    return {};
  }
  std::filesystem::path folder = pathFromFileUri(*uri);
  if (folder.empty())
    error = "Folder dialog: not a local folder: " + *uri;
  return folder;
}

// True when `message` says that `owner` no longer holds the portal's name.
bool isPortalGone(DBusMessage* message, const std::string& owner) {
  if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") ||
      !dbus_message_has_sender(message, DBUS_SERVICE_DBUS))
    return false;
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                             DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID))
    return false;
  return std::string_view(name) == kPortalName && owner == oldOwner;
}

// Whether `fd` is readable now (or at its end); false for -1.
bool isReadable(int fd) {
  if (fd < 0)
    return false;
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

// The descriptors that libdbus wants watched for one connection, so that a wait can poll them beside
// a descriptor of its own (libdbus's own blocking read watches only the bus). Unset again when it
// goes, so that the connection never reaches an owner that is gone.
class BusWatches {
 public:
  enum class Woken { Bus, Stop, Nothing };

  explicit BusWatches(DBusConnection* connection) : connection_(connection) {
    installed_ = dbus_connection_set_watch_functions(connection, add, remove, toggled, this, nullptr) != 0;
  }
  ~BusWatches() {
    if (installed_)
      dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  BusWatches(const BusWatches&) = delete;
  BusWatches& operator=(const BusWatches&) = delete;

  bool installed() const { return installed_; }

  // Waits until the bus is ready or `stop` (-1: none) turns readable. Hands one ready watch to
  // libdbus: handling it may remove the others. Nothing when there is nothing left to wait on.
  Woken wait(int stop) {
    std::vector<pollfd> descriptors;
    std::vector<DBusWatch*> enabled;
    for (DBusWatch* watch : watches_) {
      if (!dbus_watch_get_enabled(watch))
        continue;
      const unsigned int flags = dbus_watch_get_flags(watch);
      const short events = static_cast<short>(((flags & DBUS_WATCH_READABLE) != 0 ? POLLIN : 0) |
                                              ((flags & DBUS_WATCH_WRITABLE) != 0 ? POLLOUT : 0));
      descriptors.push_back({dbus_watch_get_unix_fd(watch), events, 0});
      enabled.push_back(watch);
    }
    if (descriptors.empty())
      return Woken::Nothing;
    if (stop >= 0)
      descriptors.push_back({stop, POLLIN, 0});
    int ready;
    do {
      ready = ::poll(descriptors.data(), descriptors.size(), -1);
    } while (ready < 0 && errno == EINTR);  // the stop signal's handler: its byte is waiting
    if (ready < 0)
      return Woken::Nothing;
    if (stop >= 0 && descriptors.back().revents != 0)
      return Woken::Stop;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
      const short happened = descriptors[i].revents;
      if (happened == 0)
        continue;
      unsigned int flags = 0;
      if ((happened & POLLIN) != 0)
        flags |= DBUS_WATCH_READABLE;
      if ((happened & POLLOUT) != 0)
        flags |= DBUS_WATCH_WRITABLE;
      if ((happened & POLLHUP) != 0)
        flags |= DBUS_WATCH_HANGUP;
      if ((happened & (POLLERR | POLLNVAL)) != 0)
        flags |= DBUS_WATCH_ERROR;
      dbus_watch_handle(enabled[i], flags);
      break;
    }
    return Woken::Bus;
  }

 private:
  static dbus_bool_t add(DBusWatch* watch, void* data) {
    try {
      static_cast<BusWatches*>(data)->watches_.push_back(watch);
      return TRUE;
    } catch (const std::bad_alloc&) {
      return FALSE;  // libdbus reports it as out of memory
    }
  }
  static void remove(DBusWatch* watch, void* data) {
    std::vector<DBusWatch*>& watches = static_cast<BusWatches*>(data)->watches_;
    watches.erase(std::remove(watches.begin(), watches.end(), watch), watches.end());
  }
  static void toggled(DBusWatch*, void*) {}  // whether a watch is enabled is read at each wait

  DBusConnection* connection_;
  std::vector<DBusWatch*> watches_;
  bool installed_ = false;
};

// Ends the dialog of the request at `handle`; the portal then sends no answer. Not awaited: a
// stuck portal must not hold up a program that is stopping.
void closeRequest(DBusConnection* connection, const std::string& owner, const std::string& handle) {
  Message close = methodCall(owner.c_str(), handle.c_str(), kRequest, "Close");
  if (!close)
    return;
  dbus_message_set_no_reply(close.get(), TRUE);
  if (dbus_connection_send(connection, close.get(), nullptr))
    dbus_connection_flush(connection);
}

// Waits, without a time limit, for the Response to the request at `handle` from `owner`; stops
// when the bus connection drops, the portal's owner leaves or `stop` turns readable.
std::filesystem::path awaitResponse(DBusConnection* connection, const std::string& handle, const std::string& owner,
                                    int stop, std::string& error) {
  BusWatches watches(connection);
  if (!watches.installed()) {
    error = "Folder dialog: out of memory";
    return {};
  }
  for (;;) {
    // Messages that arrived while we waited for replies are already queued: read those first.
    while (Message message{dbus_connection_pop_message(connection)}) {
      if (dbus_message_is_signal(message.get(), DBUS_INTERFACE_LOCAL, "Disconnected")) {
        error = "Folder dialog: the session bus went away";
        return {};
      }
      if (isPortalGone(message.get(), owner)) {
        error = "Folder dialog: the portal went away";
        return {};
      }
      if (dbus_message_is_signal(message.get(), kRequest, "Response") &&
          dbus_message_has_path(message.get(), handle.c_str()) && dbus_message_has_sender(message.get(), owner.c_str()))
        return folderFromResponse(message.get(), error);
    }
    if (!dbus_connection_get_is_connected(connection)) {
      if (dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS)
        continue;  // the last messages, the Disconnected signal among them
      error = "Folder dialog: the session bus went away";
      return {};
    }
    switch (watches.wait(stop)) {
      case BusWatches::Woken::Bus:
        break;
      case BusWatches::Woken::Stop:
        closeRequest(connection, owner, handle);
        error = "Folder dialog: stopped";
        return {};
      case BusWatches::Woken::Nothing:
        error = "Folder dialog: the session bus went away";
        return {};
    }
  }
}

}  // namespace

std::filesystem::path pickFolderWithPortal(const std::string& title, const std::filesystem::path& start, int stop,
                                           std::string& error) {
  if (isReadable(stop)) {
    error = "Folder dialog: stopped";  // asked to stop before the dialog would have opened
    return {};
  }
  // Programs started later (the install shell, the URL opener) must not inherit an ignored SIGPIPE.
  dbus_connection_set_change_sigpipe(FALSE);
  BusError busError;
  Connection connection(dbus_bus_get_private(DBUS_BUS_SESSION, busError.get()));
  if (!connection) {
    error = "Folder dialog: no session bus: " + busError.text();
    return {};
  }
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);  // a lost bus must not end the installer

  std::string detail;
  std::optional<std::uint32_t> version = fileChooserVersion(connection.get(), detail);
  if (!version) {
    error = "Folder dialog: no file chooser portal: " + detail;
    return {};
  }
  if (*version < kFolderVersion) {
    error = "Folder dialog: the file chooser portal (version " + std::to_string(*version) + ") cannot pick folders";
    return {};
  }

  // Watch the portal's name before learning its owner, so that no departure goes unseen.
  const std::string ownerRule = std::string("type='signal',sender='") + DBUS_SERVICE_DBUS + "',interface='" +
                                DBUS_INTERFACE_DBUS + "',member='NameOwnerChanged',arg0='" + kPortalName + "'";
  if (!addMatch(connection.get(), ownerRule, detail)) {
    error = "Folder dialog: cannot watch the portal: " + detail;
    return {};
  }
  const std::string owner = nameOwner(connection.get(), kPortalName, detail);
  if (owner.empty()) {
    error = "Folder dialog: no file chooser portal: " + detail;
    return {};
  }

  std::string handle = predictedRequestPath(connection.get());
  if (!addMatch(connection.get(), responseRule(handle), detail)) {
    error = "Folder dialog: cannot watch the request: " + detail;
    return {};
  }
  Message request = openFileRequest(title, start);
  if (!request) {
    error = "Folder dialog: out of memory";
    return {};
  }
  Message reply = call(connection.get(), request.get(), detail);
  if (!reply) {
    // A bus that dies before the portal's answer arrives is no refusal of the portal's.
    error = dbus_connection_get_is_connected(connection.get())
                ? "Folder dialog: the portal refused the dialog: " + detail
                : std::string("Folder dialog: the session bus went away");
    return {};
  }
  const std::string returned = requestHandle(reply.get());
  if (returned.empty()) {
    error = "Folder dialog: unreadable request handle";
    return {};
  }
  // Older portals ignore the token and name the request themselves.
  if (returned != handle) {
    handle = returned;
    if (!addMatch(connection.get(), responseRule(handle), detail)) {
      error = "Folder dialog: cannot watch the request: " + detail;
      return {};
    }
  }
  return awaitResponse(connection.get(), handle, owner, stop, error);
}

std::filesystem::path pathFromFileUri(std::string_view uri) {
  auto lowered = [](std::string_view text) {
    std::string result(text);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
  };
  constexpr std::string_view scheme = "file://";
  if (lowered(uri.substr(0, scheme.size())) != scheme)
    return {};
  std::string_view rest = uri.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return {};
  const std::string host = lowered(rest.substr(0, slash));
  if (!host.empty() && host != "localhost")
    return {};
  std::string_view encoded = rest.substr(slash);
  // A raw "?" or "#" starts a query or fragment, which no local folder has.
  if (encoded.find_first_of("?#") != std::string_view::npos)
    return {};

  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size())
      return {};
    const int high = hexValue(encoded[i + 1]);
    const int low = hexValue(encoded[i + 2]);
    if (high < 0 || low < 0)
      return {};
    if (high == 0 && low == 0)
      return {};  // a NUL would cut the path short wherever it is used
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

}  // namespace kvinstaller::platform
