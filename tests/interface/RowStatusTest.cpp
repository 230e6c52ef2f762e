/*
 * Checks rowStatusText against a table of FormatProbe values, and each row's expected text labels
 * any failure.
 */
#include <gtest/gtest.h>

#include "interface/RowStatus.h"

namespace {

using kvinstaller::FormatProbe;

TEST(RowStatusTest, TextForEveryKindOfProbe) {
  struct Row {
    FormatProbe probe;
    const char* expected;
  };
  // A false first field gives "Not installed" whatever follows, and an empty version gives a bare
  // "installed" even with the third field set.
  const Row rows[] = {
      {{false, "", false, false}, "Not installed"},
      {{false, "1.0.0", true, true}, "Not installed"},
      {{true, "1.0.0", false, false}, "v1.0.0 installed"},
      {{true, "0.9.0", false, true}, "v0.9.0 needs update"},
      {{true, "1.0.0", true, false}, "v1.0.0 Demo installed"},
      {{true, "0.9.0", true, true}, "v0.9.0 Demo needs update"},
      {{true, "", false, false}, "installed"},
      {{true, "", true, false}, "installed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(kvinstaller::rowStatusText(row.probe), row.expected);
  }
}

}  // namespace
