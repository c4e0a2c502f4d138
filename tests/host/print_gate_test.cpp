// The print dialogs a page may open.
#include <gtest/gtest.h>

#include "host/print_gate.hpp"

namespace quarvel {
namespace {

TEST(PrintGate, AfterACancelThePageWaitsForTheUser) {
  PrintGate gate;
  EXPECT_TRUE(gate.pageMayPrint());  // a page's first call, a gesture or not
  gate.pageDialogEnded(false);       // printed
  EXPECT_TRUE(gate.pageMayPrint());
  gate.pageDialogEnded(true);  // cancelled
  EXPECT_FALSE(gate.pageMayPrint());
  EXPECT_FALSE(gate.pageMayPrint()) << "asking again opens nothing";
  gate.userActed();
  EXPECT_TRUE(gate.pageMayPrint());
  gate.pageDialogEnded(true);
  gate.pageDialogEnded(false);  // a dialog the user's own key opened and printed from does not let the page in
  EXPECT_FALSE(gate.pageMayPrint());
}

}  // namespace
}  // namespace quarvel
