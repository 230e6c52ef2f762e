/*
 * Runs a private dbus-daemon for a test and publishes its address in DBUS_SESSION_BUS_ADDRESS. The
 * constructor writes the daemon's configuration, starts the daemon and reads the address it
 * prints. stop and runBounded share one mutex-guarded kill of the daemon. runBounded uses that
 * kill to end work that hangs on the bus.
 */
#include "support/DbusSession.h"

#include <future>
#include <thread>

namespace kvtest {

DbusSession::DbusSession() {
  // No service folders: a name nobody owns stays unowned instead of starting the machine's
  // real services.
  const std::filesystem::path config = folder_ / "session.conf";
  writeFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" + folder_.path().string() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  // With --print-address the daemon writes its address as its first line of output. With --nofork
  // it stays the child process, so stopping it ends the bus.
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                           "--nopidfile", "--print-address"});
  if (!daemon_->started())
    return;
  std::optional<std::string> line = daemon_->readLine(std::chrono::seconds(30));
  // With no line within 30 s, or an empty one, address_ stays empty: running() is false and the
  // environment is left unchanged.
  if (!line || line->empty())
    return;
  address_ = *line;
  environment_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

DbusSession::~DbusSession() {
  stop();
}

void DbusSession::stop() {
  std::lock_guard<std::mutex> lock(stopping_);
  if (daemon_)
    daemon_->stop();
}

bool DbusSession::runBounded(const std::function<void()>& work, std::chrono::seconds limit) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  // The join below waits for `work` even after a timeout; it relies on stop() ending whatever wait
  // on the bus holds it.
  const bool inTime = done.wait_for(limit) == std::future_status::ready;
  if (!inTime)
    stop();
  worker.join();
  return inTime;
}

}  // namespace kvtest
