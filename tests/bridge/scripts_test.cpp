#include "bridge/scripts.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarvel
