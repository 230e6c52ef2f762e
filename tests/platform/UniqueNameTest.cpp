// Names that mkstemp, mkdtemp and mktemp make, told apart from names that only look alike: a
// folder of a user's that is taken for one is removed.
#include <gtest/gtest.h>

#include <string>

#include "platform/UniqueName.h"

namespace {

TEST(UniqueName, OnlyTheStemTheTagAndExactlySoManyLettersOrDigits) {
  struct Case {
    std::string name;
    bool unique;
  };
  // Stem ".Cindervale.vst3", tag ".kvaside.", ten unique characters.
  const Case cases[] = {
      {".Cindervale.vst3.kvaside.Ab12Cd34Ef", true},
      {".Cindervale.vst3.kvaside.zzzzzzzzzz", true},
      {".Cindervale.vst3.kvaside.0123456789", true},
      {".Cindervale.vst3.kvaside.Ab12Cd34E", false},    // one short
      {".Cindervale.vst3.kvaside.Ab12Cd34Efg", false},  // one over
      {".Cindervale.vst3.kvaside.my-notes.1", false},   // not what the tools write
      {".Cindervale.vst3.kvaside.Ab12Cd 4Ef", false},
      {".Cindervale.vst3.kvaside.Ab12Cd\xc3\xa9" "4E", false},
      {"Cindervale.vst3.kvaside.Ab12Cd34Ef", false},    // another stem
      {".Cindervale.vst3.kvold.Ab12Cd34Ef12", false},   // another tag, same length
      {".Cindervale.vst3kvaside.Ab12Cd34Ef1", false},
      {"", false},
  };
  for (const Case& row : cases)
    EXPECT_EQ(kvinstaller::platform::isUniqueName(row.name, ".Cindervale.vst3", ".kvaside.", 10), row.unique)
        << row.name;
}

TEST(UniqueName, AnEmptyTagLeavesTheStemAlone) {
  EXPECT_TRUE(kvinstaller::platform::isUniqueName("kv_installer2.locked.a1B2c3", "kv_installer2.locked.", "", 6));
  EXPECT_FALSE(kvinstaller::platform::isUniqueName("kv_installer2.locked.a1B2c", "kv_installer2.locked.", "", 6));
  EXPECT_FALSE(kvinstaller::platform::isUniqueName("kv_installer2.a1B2c3", "kv_installer2.locked.", "", 6));
}

}  // namespace
