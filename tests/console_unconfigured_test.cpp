// Output before any console is selected goes nowhere. A test binary of its
// own, so the console is still unselected when it runs.
#include <gtest/gtest.h>

#include "platform/host/recorder.h"
#include "utils/uartstdio.h"

TEST(UnconfiguredConsole, WritesNothingAndStillCountsTheCharacters) {
  host::SetStdoutEcho(false);
  EXPECT_EQ(UARTwrite("a\nb", 3), 3);
  UARTprintf("%d\n", 7);
  EXPECT_TRUE(host::Calls().empty());
}
