/*
 * Checks wildcard patterns against whole labels, case included. A table pairs patterns and labels
 * with the expected answer; a second test gives patterns that must not compile. Matching works on
 * a compiled pattern, so each case asserts that compiling succeeded before using it.
 */
#include "base/label_pattern.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(LabelPattern, Matching) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A star may take nothing, so "m*n" matches "mn". A question mark takes one character, not one
  // byte: the two bytes C3 A9 match it, "mm" does not. A `]` right after the opening bracket and a
  // `-` right before the closing one are literal, so "[a-]" takes "-" but not "b".
  for (const Case& c : {
           Case{"main", "main", true},        Case{"main", "Main", false},      Case{"main", "main2", false},
           Case{"main", "xmain", false},      Case{"*", "", true},              Case{"*", "anything", true},
           Case{"m*", "main", true},          Case{"*n", "main", true},         Case{"m*n", "mn", true},
           Case{"*a*", "main", true},         Case{"*x*", "main", false},       Case{"a*b*c", "aXbYbZc", true},
           Case{"a*b*c", "aXbYbZ", false},    Case{"?", "m", true},             Case{"?", "", false},
           Case{"?", "mm", false},            Case{"m??n", "main", true},       Case{"?", "\xC3\xA9", true},
           Case{"[mn]ain", "main", true},     Case{"[mn]ain", "pain", false},   Case{"win-[0-9]", "win-7", true},
           Case{"win-[0-9]", "win-x", false}, Case{"[!0-9]*", "main", true},    Case{"[!0-9]*", "1st", false},
           Case{"[^a]", "b", true},           Case{"[]]", "]", true},           Case{"[a-]", "-", true},
           Case{"[a-]", "b", false},          Case{"**", "x", true},            Case{"", "", true},
           Case{"", "main", false},           Case{"*[0-9]", "w1", true},       Case{"*[0-9]", "w", false},
       }) {
    const auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.match) << c.pattern << " ~ " << c.label;
  }
}

TEST(LabelPattern, UnclosedClassIsAnError) {
  for (const char* bad : {"[", "[abc", "main[", "[!"}) {
    const auto p = LabelPattern::compile(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_EQ(p.error().message, std::string("invalid label pattern `") + bad + "`: unclosed character class");
  }
}

}  // namespace
}  // namespace quarvel
