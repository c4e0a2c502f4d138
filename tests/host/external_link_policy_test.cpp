#include "host/external_link_policy.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(ExternalLinks, SchemesTheEngineDoesNotShow) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"mailto:someone@example.test", "mailto"},
      {"MailTo:someone@example.test", "mailto"},
      {"tel:+491234", "tel"},
      {"x-chat+call.v2:room", "x-chat+call.v2"},
      {"ftp://files.example/", "ftp"},
      {"https://a.example/", std::nullopt},
      {"HTTP://a.example/", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"blob:https://a.example/1", std::nullopt},
      {"about:blank", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"shell://localhost/", std::nullopt},
      {"ipc://localhost/x", std::nullopt},
      {"", std::nullopt},
      {":x", std::nullopt},
      {"1tel:2", std::nullopt},
      {"no scheme here", std::nullopt},
      {"ma il:x", std::nullopt},
  };
  for (const auto& [address, scheme] : cases) EXPECT_EQ(externalScheme(address), scheme) << address;
}

TEST(ExternalLinks, OnePromptAtATimeAndNoneAfterACancelUntilTheUserActs) {
  ExternalLinkGate gate;
  EXPECT_TRUE(gate.open());
  EXPECT_FALSE(gate.open());  // a link while the prompt is open
  gate.userActed();           // a click does not open a second one beside it
  EXPECT_FALSE(gate.open());
  gate.ended(false);  // opened: the next link asks again
  EXPECT_TRUE(gate.open());
  gate.ended(true);  // cancelled: the page's links are dropped...
  EXPECT_FALSE(gate.open());
  EXPECT_FALSE(gate.open());
  gate.userActed();  // ...until the user acts in the page
  EXPECT_TRUE(gate.open());
}

}  // namespace
}  // namespace quarvel
