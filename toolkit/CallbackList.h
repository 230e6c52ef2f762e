#pragma once

#include <functional>
#include <vector>

namespace visage {

// An ordered list of callbacks that are run one after the other.
template <typename... Args>
class CallbackList {
 public:
  void add(std::function<void(Args...)> callback) { callbacks_.push_back(std::move(callback)); }
  void clear() { callbacks_.clear(); }
  bool isEmpty() const { return callbacks_.empty(); }
  std::size_t size() const { return callbacks_.size(); }

  void callback(Args... args) const {
    for (const auto& callback : callbacks_)
      callback(args...);
  }

 private:
  std::vector<std::function<void(Args...)>> callbacks_;
};

}  // namespace visage
