#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "support/TestProcess.h"
#include "support/TestSupport.h"

namespace kvtest {

// A private session bus for one test: its own dbus-daemon, with a configuration that activates
// no services, named in DBUS_SESSION_BUS_ADDRESS while the object lives. The daemon is killed
// when the object goes.
// libdbus reads the bus address once per process: call dbus_shutdown() between tests, once every
// connection is closed, so that the next test's address is read afresh.
class DbusSession {
 public:
  DbusSession();
  ~DbusSession();
  DbusSession(const DbusSession&) = delete;
  DbusSession& operator=(const DbusSession&) = delete;

  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // Ends the bus now: every client sees its connection drop. Any thread may call it.
  void stop();

  // Runs `work` on a thread of its own and waits for it up to `limit`. When it is still running
  // then, stops the bus, which ends any wait on it, and returns false once `work` has returned.
  bool runBounded(const std::function<void()>& work, std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  TempDir folder_;
  std::optional<TestProcess> daemon_;
  std::string address_;
  std::optional<ScopedEnv> environment_;
  std::mutex stopping_;  // stop() may come from a watcher thread and from runBounded at once
};

}  // namespace kvtest
