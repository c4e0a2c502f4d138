#include "base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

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

// The one-pass scanner follows the library's grammar: texts near its edges (plain texts with one piece changed, cut
// short, or nested to the limit) are accepted by both or refused by both, with the library's text for the fault.
// The seed is fixed, so a failure repeats.
TEST(Json, ScannerAgreesWithTheLibrary) {
  static constexpr std::string_view kPieces[] = {
      "{", "}", "[", "]", ",", ":", " ", "\t", "\n", "\"", "\\", "\"a\"", "\"b\"", "\"\\u0061\"", "\"\\ud83d\"",
      "\"\\ud83d\\ude00\"", "\"\\udc00\"", "\"\\x\"", "\"\\u12G4\"", "\xC3\xA9", "\xFF", "\x01", std::string_view("\0", 1),
      "\xE0\x80\xAF", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xE2\x82", "0", "01", "-",
      "-0", "1.", "1.5", "1e5", "1E+2", "1e", "1e309", "-1e400", "1e-400", "0.0000001e-330", "18446744073709551616",
      "true", "tru", "false", "null", "nul", "\xEF\xBB\xBF", "\"\\n\"", "\"\\/\""};
  static constexpr std::string_view kSeeds[] = {R"({"a":1})", R"({"cmd":"x","callback":12,"payload":{"a":[1,-2.5,true,null,"\n"]}})",
                                                "[1,2,[3,{}]]", R"(["\"\\"])", "-0.01", R"({"a":{"b":[]},"c":"d"})",
                                                R"({"a":1,"a":2})"};
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state](std::uint64_t bound) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state % bound;
  };
  std::size_t accepted = 0;
  for (int n = 0; n < 6000; ++n) {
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
    const auto library = libraryJsonCheck(text, RepeatedMembers::LastWins);
    const auto scanned = checkJson(text, RepeatedMembers::LastWins);
    ASSERT_EQ(scanned.ok(), library.ok()) << ::testing::PrintToString(text);
    if (!library.ok()) {
      EXPECT_EQ(scanned.error().message, library.error().message) << ::testing::PrintToString(text);
      continue;
    }
    ++accepted;
  }
  // Both sides must be reached often enough to test them.
  EXPECT_GT(accepted, 500u);
  EXPECT_LT(accepted, 5500u);
}

// A string's plain bytes are read several at a step: a byte that is not plain is found wherever it falls in a long
// run, at the start, inside or at the end of a step, and the scanner judges the string as the library does.
TEST(Json, ScannerFindsEveryByteThatIsNotPlainInALongString) {
  static constexpr std::string_view kBytes[] = {"\x01", "\x1F", "\x7F", " ", "\"", "\\n", "\\", "\\u00e9", "\x80",
                                                "\xC3\xA9", "\xE2\x82", "\xFF", std::string_view("\0", 1), "\t"};
  for (const std::string_view b : kBytes) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string inner(40, 'a');
      inner.insert(at, b);
      const std::string text = "[\"" + inner + "\"]";
      const auto library = libraryJsonCheck(text, RepeatedMembers::LastWins);
      const auto scanned = checkJson(text, RepeatedMembers::LastWins);
      ASSERT_EQ(scanned.ok(), library.ok()) << ::testing::PrintToString(text);
      if (!library.ok()) {
        EXPECT_EQ(scanned.error().message, library.error().message);
        continue;
      }
      // A string the scanner hands over ends at its closing quote.
      const std::string literal = text.substr(1, text.size() - 2);
      JsonScanner in(literal);
      std::string_view value;
      ASSERT_TRUE(in.value(0, &value));
      EXPECT_EQ(value, literal);
    }
  }
}

// A scanned text's members and strings as the library reads them.
TEST(Json, ScannerHandsOverMembersAndStrings) {
  const std::string text = "\xEF\xBB\xBF {\"\\u0061\": [1, {\"x\": null}], \"b\" :\"\\ud83d\\ude00\\n\\/\\\"\\u00e9x\"}";
  JsonScanner in(text);
  ASSERT_TRUE(in.openObject(0));
  std::vector<std::pair<std::string, std::string>> members;
  std::string_view name, value;
  bool escaped;
  for (bool first = true; in.member(first, name, escaped); first = false) {
    ASSERT_TRUE(in.value(1, &value));
    members.emplace_back(jsonStringValue(name, escaped), std::string(value));
  }
  ASSERT_FALSE(in.failed());
  EXPECT_TRUE(in.finished());
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], (std::pair<std::string, std::string>{"a", R"([1, {"x": null}])"}));
  EXPECT_EQ(members[1].first, "b");
  const std::string_view literal = members[1].second;
  EXPECT_EQ(jsonStringValue(literal.substr(1, literal.size() - 2), true), parseCheckedJson(literal)->get<std::string>());
  // A fault anywhere, here after the members, is named as the library names it.
  const std::string faulty = text + ",";
  JsonScanner bad(faulty);
  EXPECT_FALSE(bad.value(0) && bad.finished());
  EXPECT_EQ(bad.fault().message, libraryJsonCheck(faulty).error().message);
}

// Plain strings are written without the library's writer; the text must be what it would write.
TEST(Json, PlainStringsAreWrittenAsTheLibraryWould) {
  for (const char* s : {"", "Command plugin:window|set_title not allowed by ACL", "a/b", "~", "\x7F", "tab\there",
                        "quote\"", "back\\slash", "\xC3\xA9", "\xFF", "nul\x01"})
    EXPECT_EQ(toJsonText(Json(s)), Json(s).dump(-1, ' ', false, Json::error_handler_t::replace)) << s;
  // Strings are judged eight bytes at a time: every byte the writer changes, and the plain ones at the edges of
  // the range, at every place of a word and of the tail.
  for (const char b : {'\x01', '\x1F', ' ', '!', '"', '\\', '~', '\x7F', '\x80', '\xFE', '\xFF'})
    for (std::size_t at = 0; at < 19; ++at) {
      std::string s(19, 'a');
      s[at] = b;
      EXPECT_EQ(toJsonText(Json(s)), Json(s).dump(-1, ' ', false, Json::error_handler_t::replace))
          << static_cast<int>(static_cast<unsigned char>(b)) << " at " << at;
      // The plain run ends at the first such byte, whatever follows it in its word.
      const bool plain = b == ' ' || b == '!' || b == '~';
      EXPECT_EQ(plainJsonPrefix(s), plain ? s.size() : at) << static_cast<int>(static_cast<unsigned char>(b)) << " at " << at;
      for (const char after : {'\0', '\x01', '"', '\xFF'}) {
        for (std::size_t next = at + 1; next < s.size(); ++next) {
          std::string twice = s;
          twice[next] = after;
          EXPECT_EQ(plainJsonPrefix(twice), plain ? next : at) << at << " then " << next;
        }
      }
    }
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
    // The one-pass scanner decides every file, i_ ones included, as the library does.
    EXPECT_EQ(checkJson(text, RepeatedMembers::LastWins).ok(), libraryJsonCheck(text, RepeatedMembers::LastWins).ok())
        << name;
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
