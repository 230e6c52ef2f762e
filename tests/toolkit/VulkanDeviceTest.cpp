// Choosing and opening the Vulkan device: the preference order, and every way there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "toolkit/VulkanDevice.h"

namespace {

using visage::RendererChoice;

constexpr VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr VkPhysicalDeviceType kOther = VK_PHYSICAL_DEVICE_TYPE_OTHER;

TEST(VulkanDevice, ChoosesIntegratedThenDiscreteThenVirtual) {
  const struct {
    std::vector<VkPhysicalDeviceType> types;
    RendererChoice choice;
    int chosen;
  } cases[] = {
      {{kDiscrete, kIntegrated}, RendererChoice::Auto, 1},
      {{kVirtual, kDiscrete}, RendererChoice::Auto, 1},
      {{kCpu, kVirtual}, RendererChoice::Auto, 1},
      {{kCpu}, RendererChoice::Auto, -1},
      {{kOther, kCpu}, RendererChoice::Auto, -1},
      {{}, RendererChoice::Auto, -1},
      {{kCpu}, RendererChoice::Gpu, 0},
      {{kCpu, kDiscrete}, RendererChoice::Gpu, 1},
      {{kIntegrated, kCpu}, RendererChoice::Gpu, 0},
      {{kOther}, RendererChoice::Gpu, -1},
      {{kIntegrated}, RendererChoice::Cpu, -1},
      {{kDiscrete, kDiscrete}, RendererChoice::Auto, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(visage::chooseDevice(cases[i].types, cases[i].choice), cases[i].chosen) << "row " << i;
  }
}

TEST(VulkanDevice, ReadsTheRendererChoice) {
  const struct {
    const char* text;
    RendererChoice choice;
  } cases[] = {{"auto", RendererChoice::Auto}, {"gpu", RendererChoice::Gpu}, {"cpu", RendererChoice::Cpu},
               {"", RendererChoice::Auto},     {"GPU", RendererChoice::Auto}, {"vulkan", RendererChoice::Auto}};
  for (const auto& row : cases) EXPECT_EQ(visage::parseRendererChoice(row.text), row.choice) << row.text;
}

TEST(VulkanDevice, OpensNothingWithoutLoaderOrDriver) {
  kvtest::TempDir folder;
  const struct {
    const char* what;
    RendererChoice choice;
    const char* loader;
    bool withoutDrivers;
    const char* reason;
  } cases[] = {
      {"no loader", RendererChoice::Gpu, "libvulkan-missing.so.1", false, "cannot load libvulkan-missing.so.1"},
      {"a library that is no loader", RendererChoice::Gpu, "libz.so.1", false, "has no vkGetInstanceProcAddr"},
      {"no driver", RendererChoice::Gpu, "libvulkan.so.1", true, "no driver takes an instance"},
      {"the processor chosen", RendererChoice::Cpu, "libvulkan.so.1", false, "the processor was chosen"},
  };
  for (const auto& row : cases) {
    // The loader reads the driver list from here at each new instance.
    const std::string none = (folder / "none.json").string();
    kvtest::ScopedEnv icd("VK_ICD_FILENAMES", row.withoutDrivers ? std::optional<std::string>(none) : std::nullopt);
    kvtest::ScopedEnv driver("VK_DRIVER_FILES", row.withoutDrivers ? std::optional<std::string>(none) : std::nullopt);
    visage::GpuOptions options;
    options.choice = row.choice;
    options.loader = row.loader;
    std::string error;
    EXPECT_EQ(visage::VulkanDevice::open(options, error), nullptr) << row.what;
    EXPECT_EQ(error.rfind("No Vulkan device: ", 0), 0u) << row.what << ": " << error;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
  }
}

// Where a device exists, automatic choice never takes one that runs on the processor.
TEST(VulkanDevice, AutomaticChoiceLeavesSoftwareDevicesAlone) {
  visage::GpuOptions options;
  options.choice = RendererChoice::Gpu;
  std::string error;
  const auto any = visage::VulkanDevice::open(options, error);
  if (!any) GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  options.choice = RendererChoice::Auto;
  const auto chosen = visage::VulkanDevice::open(options, error);
  if (chosen) {
    EXPECT_NE(chosen->properties().deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << chosen->name();
  } else {
    EXPECT_EQ(any->properties().deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << error;
  }
}

}  // namespace
