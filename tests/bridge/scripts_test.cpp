#include "bridge/scripts.hpp"

#include <gtest/gtest.h>

#include <random>

#include "bridge/modules.hpp"

namespace quarvel {
namespace {

TEST(Templates, ValueAndRawPlaceholders) {
  const std::string out = fillTemplate("a=__TEMPLATE_x__; b=__TEMPLATE_x__; c=__RAW_y__; d=__RAW_z__; e=__TEMPLATE_q__",
                                       {TemplateValue::string("x", "it's \\ \"ok\""), TemplateValue::raw("y", "f()"),
                                        TemplateValue::raw("z", ""), TemplateValue::string("missing", "v")});
  // JSON text "it's \\ \"ok\"" with backslashes and single quotes escaped once more.
  EXPECT_EQ(out, "a=JSON.parse('\"it\\'s \\\\\\\\ \\\\\"ok\\\\\"\"'); b=JSON.parse('\"it\\'s \\\\\\\\ \\\\\"ok\\\\\"\"'); "
                 "c=f(); d=; e=__TEMPLATE_q__");
  EXPECT_EQ(fillTemplate("__TEMPLATE_p__", {TemplateValue::json("p", R"({"pattern":"brownfield"})")}),
            R"(JSON.parse('{"pattern":"brownfield"}'))");
  EXPECT_EQ(fillTemplate("__TEMPLATE_sep__", {TemplateValue::string("sep", "\\")}), R"(JSON.parse('"\\\\"'))");
}

TEST(Scripts, ListOrderAndPlatformForms) {
  const InvokeKey key = InvokeKey::fromText("0123456789abcdefghij");
  for (const ScriptPlatform& platform : {ScriptPlatform::windows(), ScriptPlatform::linuxDesktop()}) {
    ModuleRegistry modules;
    ASSERT_TRUE(registerCoreModules(modules).ok());
    const std::string ipc = renderIpcScript(key, platform);
    EXPECT_NE(ipc.find("JSON.parse('\"0123456789abcdefghij\"')"), std::string::npos);
    EXPECT_EQ(ipc.find("__TEMPLATE_"), std::string::npos);
    EXPECT_EQ(ipc.find("__RAW_"), std::string::npos);
    const auto list = buildBridgeScripts({ipc, "main", "main", false, false, &platform, modules.pageScripts(platform)});
    ASSERT_EQ(list.size(), 7u);  // base, IPC, metadata, bundle, path, event, window
    EXPECT_NE(list[0].text.find("isShell"), std::string::npos);
    EXPECT_EQ(list[1].text, ipc);
    EXPECT_NE(list[2].text.find(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"),
              std::string::npos);
    EXPECT_LT(list[3].text.find("__SHELL_PATTERN__"), list[3].text.find("'ipc'"));
    EXPECT_LT(list[3].text.find("'ipc'"), list[3].text.find("convertFileSrc"));
    EXPECT_LT(list[3].text.find("convertFileSrc"), list[3].text.find("__internal_unstable_listeners_function_id__"));
    EXPECT_EQ(list[3].text.find("Object.freeze(Object.prototype)"), std::string::npos);
    EXPECT_NE(list[4].text.find("'path'"), std::string::npos);
    EXPECT_NE(list[5].text.find("__SHELL_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
    EXPECT_NE(list[6].text.find("data-shell-drag-region"), std::string::npos);
    for (std::size_t i = 4; i < 7; ++i) EXPECT_TRUE(list[i].text.starts_with("(function () { ")) << i;
    for (const BridgeScript& s : list) {
      EXPECT_TRUE(s.mainFrameOnly);
      EXPECT_EQ(s.text.find("__TEMPLATE_"), std::string::npos) << s.text.substr(0, 80);
      EXPECT_EQ(s.text.find("__RAW_"), std::string::npos) << s.text.substr(0, 80);
      // The key is in the IPC script's closure and nowhere else.
      EXPECT_EQ(s.text.find(key.text()) != std::string::npos, &s == &list[1]) << s.text.substr(0, 80);
    }
  }
  // The prototype freeze appears only when the manifest asks for it, and labels are JSON-escaped.
  const ScriptPlatform w = ScriptPlatform::windows();
  const auto frozen = buildBridgeScripts({"", "a\"b", "c", true, true, &w, {}});
  EXPECT_NE(frozen[3].text.find("Object.freeze(Object.prototype);"), std::string::npos);
  EXPECT_NE(frozen[2].text.find(R"("label":"a\"b")"), std::string::npos);
  EXPECT_NE(frozen[3].text.find(R"(JSON.parse('"https"'))"), std::string::npos);
}

// The byte rule the writer must follow, one byte at a time.
std::string escapedByRule(std::string_view json) {
  std::string out = "JSON.parse('";
  for (char c : json) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out + "')";
}

// Escapes at every place of texts of many lengths, alone, in runs and mixed with other bytes. Bytes 0xDC and 0xA7
// differ from the backslash and the quote only in the top bit, so a comparison that drops it shows.
TEST(JsonParseExpression, FollowsTheByteRule) {
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 200; ++length) {
    const std::string plain(length, 'a');
    texts.push_back(plain);
    texts.push_back(std::string(length, '\\'));
    texts.push_back(std::string(length, '\''));
    for (std::size_t at = 0; at < length; ++at) {
      for (char c : {'\\', '\''}) {
        std::string one = plain;
        one[at] = c;
        texts.push_back(one);
      }
      std::string run = plain;  // a dense run of both bytes from here to at most 20 bytes on
      for (std::size_t k = at; k < std::min(length, at + 20); ++k) run[k] = k % 3 ? '\\' : '\'';
      texts.push_back(run);
    }
  }
  std::mt19937 random(7);
  const char alphabet[] = {'\\', '\'', 'a', '"', '\0', '\x7f', '\x80', '\xdc', '\xa7', '\xff', '\x5b', '\x27' + 1};
  for (std::size_t length : {63u, 64u, 65u, 4095u, 4096u, 4097u, 8191u, 8257u, 20000u}) {
    std::string mixed(length, 'a');
    for (char& c : mixed) c = alphabet[random() % sizeof alphabet];
    texts.push_back(mixed);
    texts.push_back(std::string(length, '\\'));  // twice the input: more than the string is first given
    std::string highBytes(length, '\xdc');
    for (std::size_t k = 0; k < length; k += 3) highBytes[k] = '\xa7';
    texts.push_back(highBytes);
  }
  for (const std::string& json : texts) {
    std::string out = "prefix ";
    ASSERT_TRUE(appendJsonParseExpression(out, json));
    ASSERT_EQ(out, "prefix " + escapedByRule(json)) << json.size() << " bytes";
  }
}

// Past the limit nothing is written; at the limit exactly the whole expression is.
TEST(JsonParseExpression, RefusedPastTheLimitWithTheStringUnchanged) {
  const std::string dense = "[\"" + std::string(5000, '\'') + "\"]";
  const std::string sparse = "[\"" + std::string(9000, 'a') + "\\\\\"]";
  for (const std::string& json : {std::string(), std::string(R"(["it's \"x\""])"), dense, sparse}) {
    const std::string expected = escapedByRule(json);
    for (std::size_t limit : {std::size_t{0}, std::size_t{13}, expected.size() - 1}) {
      std::string out = "kept";
      out.reserve(100);
      EXPECT_FALSE(appendJsonParseExpression(out, json, limit)) << limit;
      EXPECT_EQ(out, "kept");
    }
    for (std::size_t limit : {expected.size(), expected.size() + 1}) {
      std::string out = "kept";
      ASSERT_TRUE(appendJsonParseExpression(out, json, limit)) << limit;
      EXPECT_EQ(out, "kept" + expected);
    }
  }
}

}  // namespace
}  // namespace quarvel
