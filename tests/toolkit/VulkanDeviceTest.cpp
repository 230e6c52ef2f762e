// Choosing and opening the Vulkan device: the preference order, and every way there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "toolkit/VulkanDevice.h"

namespace {

using visage::RendererChoice;

// Short names for the device types, so that each row of the case tables fits on one line.
constexpr VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr VkPhysicalDeviceType kOther = VK_PHYSICAL_DEVICE_TYPE_OTHER;

// A device of Vulkan 1.1 with a graphics queue, of the given type.
visage::DeviceCandidate usable(VkPhysicalDeviceType type) { return {"a device", type, VK_API_VERSION_1_1, true}; }

// Builds one usable candidate per listed type, in the same order, so a row's expected index counts
// positions in its own list of types.
std::vector<visage::DeviceCandidate> usable(const std::vector<VkPhysicalDeviceType>& types) {
  std::vector<visage::DeviceCandidate> candidates;
  for (const VkPhysicalDeviceType type : types) candidates.push_back(usable(type));
  return candidates;
}

// The rows give the order. Under Auto, an integrated device beats a discrete one and a discrete
// one beats a virtual one; a processor device or one of type Other is never taken, and -1 means
// none. Gpu also accepts a processor device, but only when nothing better is listed. Cpu refuses
// every device. Two equal candidates give the first, index 0.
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
  // An index loop rather than a range-for, so that a failing row is reported by its number.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(visage::chooseDevice(usable(cases[i].types), cases[i].choice), cases[i].chosen) << "row " << i;
  }
}

// Only devices of Vulkan 1.1 with a graphics queue take part, whatever their type.
TEST(VulkanDevice, PassesOverDevicesWithoutVulkan11OrGraphics) {
  // Both rejects are integrated, the type Auto would otherwise prefer, so getting index 2 (the
  // virtual device) shows they were passed over for their version and their queue.
  const visage::DeviceCandidate old{"old", kIntegrated, VK_API_VERSION_1_0, true};
  const visage::DeviceCandidate computeOnly{"compute", kIntegrated, VK_API_VERSION_1_3, false};
  EXPECT_EQ(visage::chooseDevice({old, computeOnly, usable(kVirtual)}, RendererChoice::Auto), 2);
  // Asking for a GPU does not relax either rule: with no usable candidate the result is -1.
  EXPECT_EQ(visage::chooseDevice({old, computeOnly}, RendererChoice::Gpu), -1);
}

// The reason names every device found and why it was passed over, so that a user can tell what
// to change.
TEST(VulkanDevice, SaysWhyEachDeviceWasPassedOver) {
  // One candidate for each way of being passed over: a processor device, too old a version, no
  // graphics queue, an unknown type.
  const visage::DeviceCandidate software{"llvmpipe (LLVM 15.0.6, 256 bits)", kCpu, VK_API_VERSION_1_3, true};
  // Version 1.0 with patch 61. The expected reason shows only major and minor, "1.0".
  const visage::DeviceCandidate old{"Old Card", kDiscrete, VK_MAKE_API_VERSION(0, 1, 0, 61), true};
  const visage::DeviceCandidate computeOnly{"Compute Card", kDiscrete, VK_API_VERSION_1_2, false};
  const visage::DeviceCandidate odd{"Odd Card", kOther, VK_API_VERSION_1_2, true};
  // hint is the setting the message may suggest. The first two rows differ only in it: an empty
  // hint drops the closing "and … would use it" clause.
  const struct {
    std::vector<visage::DeviceCandidate> candidates;
    RendererChoice choice;
    const char* hint;
    const char* reason;
  } cases[] = {
      {{software},
       RendererChoice::Auto,
       "KV_HEADER_RENDERER=gpu",
       "the one device found, llvmpipe (LLVM 15.0.6, 256 bits), runs on the processor, and KV_HEADER_RENDERER=gpu "
       "would use it"},
      {{software}, RendererChoice::Auto, "", "the one device found, llvmpipe (LLVM 15.0.6, 256 bits), runs on the processor"},
      {{old, computeOnly, odd},
       RendererChoice::Gpu,
       "KV_HEADER_RENDERER=gpu",
       "none of the 3 devices found will do: Old Card offers Vulkan 1.0, not 1.1; Compute Card has no graphics queue; "
       "Odd Card is of no known kind"},
      {{}, RendererChoice::Auto, "", "the drivers list no device"},
      {{software}, RendererChoice::Cpu, "", "the processor was chosen"},
  };
  for (const auto& row : cases) {
    // Asserted first, so that whyNoDevice is only checked against inputs where chooseDevice really
    // finds nothing.
    ASSERT_EQ(visage::chooseDevice(row.candidates, row.choice), -1) << row.reason;
    EXPECT_EQ(visage::whyNoDevice(row.candidates, row.choice, row.hint), row.reason);
  }
}

// Known codes are named by their enumerator. A code with no name falls back to "VkResult" followed
// by its signed number.
TEST(VulkanDevice, NamesResults) {
  const struct {
    VkResult result;
    const char* text;
  } cases[] = {{VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
               {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
               {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
               {VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY"},
               {VK_TIMEOUT, "VK_TIMEOUT"},
               {static_cast<VkResult>(-1000012345), "VkResult -1000012345"}};
  for (const auto& row : cases) EXPECT_EQ(visage::vulkanResultText(row.result), row.text);
}

// Matching ignores case but is otherwise exact. An empty text means auto. A trailing space, extra
// letters or a mere prefix is refused.
TEST(VulkanDevice, ReadsTheRendererChoice) {
  const struct {
    const char* text;
    bool taken;
    RendererChoice choice;  // unchanged from Gpu where refused
  } cases[] = {{"auto", true, RendererChoice::Auto},   {"gpu", true, RendererChoice::Gpu},
               {"cpu", true, RendererChoice::Cpu},     {"", true, RendererChoice::Auto},
               {"GPU", true, RendererChoice::Gpu},     {"Cpu", true, RendererChoice::Cpu},
               {"AUTO", true, RendererChoice::Auto},   {"vulkan", false, RendererChoice::Gpu},
               {"auto ", false, RendererChoice::Gpu},  {"CPUS", false, RendererChoice::Gpu},
               {"gp", false, RendererChoice::Gpu}};
  for (const auto& row : cases) {
    // Starting at Gpu makes a refusal visible: a refused text must leave the choice as it was.
    RendererChoice choice = RendererChoice::Gpu;
    std::string error;
    EXPECT_EQ(visage::parseRendererChoice(row.text, choice, error), row.taken) << row.text;
    EXPECT_EQ(choice, row.choice) << row.text;
    // The message is only checked on refusal. It quotes the text as given and lists the three
    // choices.
    if (!row.taken) {
      EXPECT_EQ(error, "Unknown renderer \"" + std::string(row.text) + "\": the choices are auto, gpu and cpu");
    }
  }
}

// The value comes from the environment and ends up on a terminal: its control bytes are spelt out.
TEST(VulkanDevice, ShowsAnUnknownChoiceWithoutItsControlBytes) {
  RendererChoice choice = RendererChoice::Auto;
  std::string error;
  // Control bytes come before and after "gpu". The whole text is refused rather than "gpu" being
  // picked out of it.
  EXPECT_FALSE(visage::parseRendererChoice("\x1b]0;owned\x07gpu\n", choice, error));
  // Each control byte is written as \x with two uppercase hex digits, while the printable bytes
  // pass through unchanged.
  EXPECT_EQ(error, "Unknown renderer \"\\x1B]0;owned\\x07gpu\\x0A\": the choices are auto, gpu and cpu");
}

// Each row makes open fail in a different way. The reason must follow the common "No Vulkan
// device: " prefix.
TEST(VulkanDevice, OpensNothingWithoutLoaderOrDriver) {
  kvtest::TempDir folder;
  const struct {
    const char* what;
    RendererChoice choice;
    const char* loader;
    bool withoutDrivers;
    const char* reason;
  } cases[] = {
      // With dlerror()'s reason, without the name it repeats.
      {"no loader", RendererChoice::Gpu, "libvulkan-missing.so.1", false,
       "cannot load libvulkan-missing.so.1: cannot open shared object file: No such file or directory"},
      {"a library that is no loader", RendererChoice::Gpu, "libz.so.1", false, "has no vkGetInstanceProcAddr"},
      {"no driver", RendererChoice::Gpu, "libvulkan.so.1", true, "no driver takes an instance (VK_ERROR_INCOMPATIBLE_DRIVER)"},
      {"the processor chosen", RendererChoice::Cpu, "libvulkan.so.1", false, "the processor was chosen"},
  };
  for (const auto& row : cases) {
    // The loader reads the driver list from here at each new instance.
    const std::string none = (folder / "none.json").string();
    // Both the older and the newer name of the driver-list variable are set, so whichever one the
    // loader reads points at a file the test never creates.
    kvtest::ScopedEnv icd("VK_ICD_FILENAMES", row.withoutDrivers ? std::optional<std::string>(none) : std::nullopt);
    kvtest::ScopedEnv driver("VK_DRIVER_FILES", row.withoutDrivers ? std::optional<std::string>(none) : std::nullopt);
    visage::GpuOptions options;
    options.choice = row.choice;
    options.loader = row.loader;
    std::string error;
    // A failed open returns null and explains itself through error.
    EXPECT_EQ(visage::VulkanDevice::open(options, error), nullptr) << row.what;
    // rfind with position 0 returning 0 means error starts with the prefix.
    EXPECT_EQ(error.rfind("No Vulkan device: ", 0), 0u) << row.what << ": " << error;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
  }
}

// Where a device exists, automatic choice never takes one that runs on the processor.
TEST(VulkanDevice, AutomaticChoiceLeavesSoftwareDevicesAlone) {
  // Asking for Gpu first finds out whether any device exists at all, processor ones included. The
  // test is skipped when there is none.
  visage::GpuOptions options;
  options.choice = RendererChoice::Gpu;
  std::string error;
  const auto any = visage::VulkanDevice::open(options, error);
  if (!any) GTEST_SKIP() << "no Vulkan device on this machine: " << error;
  options.choice = RendererChoice::Auto;
  const auto chosen = visage::VulkanDevice::open(options, error);
  // Either Auto took a device that is not a processor device, or it refused.
  if (chosen) {
    EXPECT_NE(chosen->properties().deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << chosen->name();
  } else {
    // A refusal under Auto is only right when even the Gpu choice could find nothing better than a
    // processor device.
    EXPECT_EQ(any->properties().deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << error;
    // It names the device: what it says is that none was chosen, not that there is none.
    EXPECT_EQ(error.rfind("No Vulkan device chosen: ", 0), 0u) << error;
    // The message names that device and says why it was passed over.
    EXPECT_NE(error.find(any->name()), std::string::npos) << error;
    EXPECT_NE(error.find("runs on the processor"), std::string::npos) << error;
  }
}

}  // namespace
