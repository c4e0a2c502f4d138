#include "base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "conformance.hpp"

namespace quarvel {
namespace {

TEST(Json, DuplicateMembersAreRejectedAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  for (const Case& c : {Case{R"({"a":1,"a":2})", "duplicate member `a`"},
                        Case{R"({"o":{"headers":{},"headers":{}}})", "duplicate member `headers`"},
                        Case{R"([{"k":1},{"k":2}])", nullptr},  // sibling objects are separate
                        Case{R"({"a":{"a":1}})", nullptr},
                        Case{R"({"a":[{"b":1,"c":{"b":2}}],"b":3})", nullptr},
                        Case{R"({"x":{"y":1},"y":2,"x":0})", "duplicate member `x`"}}) {
    const auto r = parseJson(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    }
  }
}

// Past a few members an object's names are kept in a set; a repeat is found on either side of that change, and a
// failed text leaves nothing behind that the next text could trip on.
TEST(Json, ManyMembersAndOneTextAfterAnother) {
  auto object = [](int members, std::optional<int> repeat) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += repeat ? "\"m" + std::to_string(*repeat) + "\":0}" : "\"last\":0}";
    return text;
  };
  for (int members : {3, 15, 16, 17, 1000}) {
    EXPECT_TRUE(parseJson(object(members, std::nullopt)).ok()) << members;
    for (int repeat : {0, members / 2, members - 1}) {
      const auto r = checkJson(object(members, repeat));
      ASSERT_FALSE(r.ok()) << members << " " << repeat;
      EXPECT_EQ(r.error().message, "duplicate member `m" + std::to_string(repeat) + "`");
      // Where a repeat is allowed, the last one is the member's value.
      const auto last = parseJson(object(members, repeat), RepeatedMembers::LastWins);
      ASSERT_TRUE(last.ok()) << members << " " << repeat;
      EXPECT_EQ(last->at("m" + std::to_string(repeat)), 0);
      EXPECT_EQ(last->size(), static_cast<std::size_t>(members));
    }
  }
  // The rest of the grammar is the same either way.
  EXPECT_FALSE(checkJson(R"({"a":1,"a":})", RepeatedMembers::LastWins).ok());
  EXPECT_FALSE(checkJson(std::string(200, '[') + "]", RepeatedMembers::LastWins).ok());
  EXPECT_FALSE(checkJson(std::string(200, '[') + R"({"a":1)").ok());
  const auto after = parseJson(R"({"a":{"b":[{"a":1}]},"b":2})");
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_EQ(after->at("b"), 2);
}

// Texts like the ones pages send are settled by the quick pass alone, and give the library's answers.
TEST(Json, QuickPassTakesPlainTexts) {
  for (const char* plain : {R"({"title":"Quarvel"})", R"({"cmd":"plugin:window|set_title","callback":1234,)"
                                                      R"("error":5678,"payload":{"a":[1,-2.5,true,null,"\n\u00e9"]}})",
                            "[]", " {} ", "0", "-0.01", R"(["\"\\\/\b\f\n\r\t"])"}) {
    EXPECT_TRUE(quickJsonCheck(plain)) << plain;
    EXPECT_TRUE(libraryJsonCheck(plain).ok()) << plain;
  }
  EXPECT_TRUE(checkJson(R"({"m0":0,"m1":1,"m2":2,"m3":3,"m4":4,"m5":5,"m6":6,"m7":7,"m8":8,"m9":9,"ma":0,"mb":0,"mc":0,"md":0,"me":0,"mf":0,"mg":0})").ok());
  EXPECT_EQ(checkJson(R"({"\u0061":1,"a":2})").error().message, "duplicate member `a`");
}

// Texts near the quick pass's edges: plain texts with one piece changed, cut short, or nested to the limit. Of
// every one it accepts, the library must accept it too. The seed is fixed, so a failure repeats.
TEST(Json, QuickPassNeverAcceptsWhatTheLibraryRefuses) {
  static constexpr std::string_view kPieces[] = {
      "{", "}", "[", "]", ",", ":", " ", "\t", "\n", "\"", "\\", "\"a\"", "\"b\"", "\"\\u0061\"", "\"\\ud83d\"",
      "\"\\x\"", "\"\\u12G4\"", "\xC3\xA9", "\xFF", "\x01", std::string_view("\0", 1), "0", "01", "-", "-0", "1.",
      "1.5", "1e5", "1E+2", "1e", "true", "tru", "false", "null", "nul", "\xEF\xBB\xBF", "\"\\n\"", "\"\\/\""};
  static constexpr std::string_view kSeeds[] = {R"({"a":1})", R"({"cmd":"x","callback":12,"payload":{"a":[1,-2.5,true,null,"\n"]}})",
                                                "[1,2,[3,{}]]", R"(["\"\\"])", "-0.01", R"({"a":{"b":[]},"c":"d"})"};
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state](std::uint64_t bound) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state % bound;
  };
  std::size_t accepted = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string text(kSeeds[next(std::size(kSeeds))]);
    for (std::uint64_t edits = 1 + next(3); edits > 0; --edits) {
      const std::size_t at = next(text.size() + 1);
      const std::string_view piece = kPieces[next(std::size(kPieces))];
      switch (next(4)) {
        case 0: text.insert(at, piece); break;
        case 1: text.replace(at, std::min<std::size_t>(1, text.size() - at), piece); break;
        case 2: text.erase(at, 1); break;
        default: text.resize(at); break;
      }
    }
    if (next(8) == 0) {
      const std::size_t levels = 126 + next(5);
      text = std::string(levels, '[') + text + std::string(levels, ']');
    }
    if (!quickJsonCheck(text)) continue;
    ++accepted;
    EXPECT_TRUE(libraryJsonCheck(text).ok()) << ::testing::PrintToString(text);
    EXPECT_TRUE(parseJson(text).ok()) << ::testing::PrintToString(text);
  }
  // The texts must reach the quick pass's accepting side often enough to test it.
  EXPECT_GT(accepted, 250u);
}

// The readers of checked text build with the library. Handed text the library refuses after all (here string
// literals with a lone surrogate or a bad escape, in a member the object scanner hands out), each gives the
// library's error, with the check's message, and nothing stops.
TEST(Json, CheckedReadersGiveTheLibrarysErrorOnTextItRefuses) {
  for (const std::string literal : {R"("\ud800")", R"("\udc00x")", R"("\ud83d\u0041")", R"("\x")", R"("\u12G4")"}) {
    const auto refused = libraryJsonCheck(literal);
    ASSERT_FALSE(refused.ok()) << literal;
    const std::string& message = refused.error().message;
    EXPECT_NE(message.find("parse error"), std::string::npos) << message;
    auto expectRefused = [&](const auto& r, const char* what) {
      ASSERT_FALSE(r.ok()) << what << " " << literal;
      EXPECT_EQ(r.error().message, message) << what << " " << literal;
    };
    expectRefused(parseCheckedJson(literal), "parseCheckedJson");
    expectRefused(checkedStringValue(literal), "checkedStringValue");
    const std::string object = "{\"a\":1," + literal + ":" + literal + "}";
    const auto members = checkedObjectMembers(object);
    ASSERT_TRUE(members && members->size() == 2) << object;
    const CheckedMember& m = members->back();
    EXPECT_TRUE(m.nameEscaped);
    expectRefused(m.name(), "name");
    expectRefused(m.named("a"), "named");
    expectRefused(findCheckedMember(*members, "a"), "findCheckedMember");  // passed over on the way to "a"
    expectRefused(checkedStringValue(m.value), "checkedStringValue of the value");
    const auto whole = parseCheckedJson(object);
    ASSERT_FALSE(whole.ok()) << object;
    EXPECT_EQ(whole.error().message, libraryJsonCheck(object).error().message);
  }
  // What the library accepts reads as before.
  const auto members = checkedObjectMembers(R"({"\u0061":"\ud83d\ude00","b":2})");
  ASSERT_TRUE(members);
  EXPECT_EQ(*(*members)[0].name(), "a");
  EXPECT_TRUE(*(*members)[0].named("a"));
  EXPECT_EQ(*checkedStringValue((*members)[0].value), "\xF0\x9F\x98\x80");
  EXPECT_EQ(*findCheckedMember(*members, "b").value(), "2");
  EXPECT_EQ(findCheckedMember(*members, "c").value(), nullptr);
}

// Plain strings are written without the library's writer; the text must be what it would write.
TEST(Json, PlainStringsAreWrittenAsTheLibraryWould) {
  for (const char* s : {"", "Command plugin:window|set_title not allowed by ACL", "a/b", "~", "\x7F", "tab\there",
                        "quote\"", "back\\slash", "\xC3\xA9", "\xFF", "nul\x01"})
    EXPECT_EQ(toJsonText(Json(s)), Json(s).dump(-1, ' ', false, Json::error_handler_t::replace)) << s;
}

TEST(Json, MalformedTextGivesTheParserMessage) {
  const auto r = parseJson("{\"a\":");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("parse error"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("[json.exception"), std::string::npos);
}

std::string nested(std::size_t levels, std::string_view open, std::string_view close) {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + 1);
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += "0";
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// The limit holds while reading, so a text far deeper than any stack could recurse through is refused cheaply;
// a value at the limit survives everything that recurses on it.
TEST(Json, NestingDepthIsBoundedWhileReading) {
  const std::string tooDeep = "JSON nested deeper than 128 levels";
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}, std::pair{"[{\"a\":", "}]"}}) {
    const auto atLimit = parseJson(nested(std::string_view(open) == "[{\"a\":" ? 64 : 128, open, close));
    ASSERT_TRUE(atLimit.ok()) << open << ": " << atLimit.error().message;
    const Json copy = *atLimit;
    EXPECT_EQ(copy, *atLimit);
    EXPECT_FALSE(toJsonText(copy).empty());
    for (std::size_t levels : {129u, 300000u}) {
      const auto r = parseJson(nested(std::string_view(open) == "[{\"a\":" ? (levels + 1) / 2 : levels, open, close));
      ASSERT_FALSE(r.ok()) << open << " " << levels;
      EXPECT_EQ(r.error().message, tooDeep);
    }
  }
  // Deep but unterminated text is refused for its depth before the parser reaches the end.
  EXPECT_EQ(parseJson(std::string(300000, '[')).error().message, tooDeep);
}

TEST(Json, CompactWriterReplacesInvalidUtf8) {
  EXPECT_EQ(toJsonText(Json{{"a", 1}, {"b", "x y"}}), R"({"a":1,"b":"x y"})");
  EXPECT_EQ(toJsonText(Json("\xFF")), "\"\xEF\xBF\xBD\"");
}

// JSONTestSuite: files starting y_ must parse, n_ must not; i_ files are the parser's choice and only must not
// crash. The two y_ files with a member named twice are refused on purpose: that strictness is the point of
// parseJson.
TEST(JsonConformance, TestParsing) {
  QUARVEL_NEEDS_CONFORMANCE("json");
  std::size_t total = 0, passed = 0;
  const auto dir = testing::conformancePath("json/test_parsing");
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[1] != '_') continue;
    const std::string text = testing::readConformanceFile("json/test_parsing/" + name);
    const bool ok = parseJson(text).ok();
    // The quick pass may leave a text undecided, but never accepts one the library refuses.
    if (quickJsonCheck(text)) {
      EXPECT_TRUE(libraryJsonCheck(text).ok()) << name;
    }
    if (name[0] == 'i') continue;
    ++total;
    const bool want = name[0] == 'y' && name.find("duplicated_key") == std::string::npos;
    if (ok == want) ++passed;
    EXPECT_EQ(ok, want) << name;
  }
  testing::reportConformance("json", passed, total);
  EXPECT_GT(total, 250u);
}

}  // namespace
}  // namespace quarvel
