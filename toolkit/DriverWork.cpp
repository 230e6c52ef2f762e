#include "toolkit/DriverWork.h"

#include <atomic>

namespace visage {
namespace {

// Process-wide by nature: a detached thread and a device left in place outlive whatever made them.
std::atomic<int> gSetUpsRunning{0};
std::atomic<int> gDevicesLeftInPlace{0};

}  // namespace

DriverWork driverWork() { return {gSetUpsRunning.load(), gDevicesLeftInPlace.load()}; }

void countSetUpStarted() { ++gSetUpsRunning; }

void countSetUpEnded() { --gSetUpsRunning; }

void countDeviceLeftInPlace() { ++gDevicesLeftInPlace; }

}  // namespace visage
