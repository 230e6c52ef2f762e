#pragma once

namespace visage {

// Driver work that nothing waits for and that may still run: device set-ups on threads of their
// own, and devices left in place because they did not answer (VulkanDevice::abandon). While there
// is any, a program must not end through its exit handlers, which run the libraries' static
// destructors under a live driver thread: it ends with _exit once its own clean-up is done.
// Any thread.
struct DriverWork {
  int setUpsRunning = 0;
  int devicesLeftInPlace = 0;

  bool any() const { return setUpsRunning > 0 || devicesLeftInPlace > 0; }
};

DriverWork driverWork();

// A set-up's thread is counted from before it starts until its very last step.
void countSetUpStarted();
void countSetUpEnded();
// For good: the device is never freed.
void countDeviceLeftInPlace();

}  // namespace visage
