#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestProcess.h"
#include "support/TestSupport.h"

namespace kvtest {

// The fake file chooser portal (tests/support/fake_portal.py) on the session bus named in
// DBUS_SESSION_BUS_ADDRESS; `arguments` tell it how to answer. Stopped when the object goes.
class FakePortal {
 public:
  // One call the fake received: its method and its logged fields ("title", "directory:b", ...).
  struct Call {
    std::string method;
    std::map<std::string, std::string> fields;
  };

  explicit FakePortal(const std::vector<std::string>& arguments);

  // True once the fake owns the portal's name.
  bool ready() const { return ready_; }
  std::vector<Call> calls(std::string_view method) const;

 private:
  TempDir folder_;
  std::optional<TestProcess> process_;
  bool ready_ = false;
};

// Lower-case hex of `bytes`, as the fake logs texts and byte arrays.
std::string hex(std::string_view bytes);

}  // namespace kvtest
