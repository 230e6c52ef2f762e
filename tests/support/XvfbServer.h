#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace kvtest {

// A private X server for one test: Xvfb on a free display number (it picks one itself and reports
// it through -displayfd), with DISPLAY pointing at it while the object lives. The server is
// killed and reaped when the object goes.
class XvfbServer {
 public:
  // `screen` is the size and depth of its one screen, in the form of Xvfb's -screen option.
  explicit XvfbServer(const std::string& screen = "1280x1024x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return pid_ > 0; }
  // ":N", or empty when the server did not start; `error` then says why.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  // Ends the server now (for tests of a lost connection).
  void kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  std::unique_ptr<ScopedEnv> environment_;
};

}  // namespace kvtest
