/*
 * Compiles a URL pattern into eight regular expressions, one for each URL component, and matches
 * URLs or component dictionaries against them. A pattern string is first cut into components by
 * ConstructorStringParser; processInit then merges in the base URL, and compileAll fills the gaps
 * with "*". For each component, compileComponent runs the tokenizer and PatternParser to get a
 * list of parts, and from that one list comes both the expression and the normalized pattern text.
 * The same canonicalizers serve fixed text in patterns and the values of a dictionary being
 * matched, so both sides compare in the same form. Failures travel as PatternError exceptions,
 * which the public methods catch.
 */
#include "base/urlpattern.hpp"

#include "base/ascii.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

#include <algorithm>

namespace quarvel {
namespace {

using Cp = char32_t;
using CpString = std::u32string;

// A failure anywhere in construction; turned into the error value at the public boundary.
struct PatternError {
  std::string message;
};
[[noreturn]] void fail(std::string message) { throw PatternError{std::move(message)}; }

CpString toCodePoints(std::string_view utf8) { return decodeUtf8(utf8); }
std::string toUtf8(const CpString& s) { return encodeUtf8(s); }

bool isAsciiDigit(Cp c) { return c >= '0' && c <= '9'; }

// "_" needs a special case only in first position, because Unicode's ID_Continue already includes
// it while ID_Start does not. The two joiner code points, 0x200C and 0x200D, are accepted after
// the first position only.
bool isValidNameCodePoint(Cp c, bool first) {
  if (c == '$' || (first && c == '_')) return true;
  if (first) return unicode::isIdStart(c);
  return c == 0x200C || c == 0x200D || unicode::isIdContinue(c);
}

// ---- Tokenizer ------------------------------------------------------------------------------------------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

// `index` is where the token begins in the input, including its syntax characters, while `value`
// holds only the payload. For ":id" at position 5, index is 5 and value is "id"; a Regexp value
// likewise lacks its outer parentheses, and an EscapedChar value lacks the backslash.
struct Token {
  TokenType type;
  std::size_t index;
  CpString value;
};

// Strict throws on malformed syntax and is used to compile a component. Lenient turns the
// offending character into an InvalidChar token and carries on, which lets ConstructorStringParser
// scan a whole URL string in which ":" is often just a separator.
enum class Policy { Strict, Lenient };

// Splits pattern text into tokens in one forward pass. index_ is the start of the token being
// built and next_ is one past the code point last read into cp_; index_ moves only in add(), so
// each branch of run() has to add a token or throw for the loop to advance. The input is held by
// reference and must outlive run(), but the tokens own copies of their text.
class Tokenizer {
 public:
  Tokenizer(const CpString& input, Policy policy) : input_(input), policy_(policy) {}

  std::vector<Token> run() {
    const std::size_t n = input_.size();
    while (index_ < n) {
      seekAndGet(index_);
      if (cp_ == '*') { addDefault(TokenType::Asterisk); continue; }
      if (cp_ == '+' || cp_ == '?') { addDefault(TokenType::OtherModifier); continue; }
      if (cp_ == '\\') {
        // A backslash as the last code point has nothing to escape. This check also keeps the
        // get() below from reading past the end.
        if (index_ == n - 1) { error(next_, index_); continue; }
        const std::size_t escapedIndex = next_;
        get();
        addWithLength(TokenType::EscapedChar, next_, escapedIndex);
        continue;
      }
      if (cp_ == '{') { addDefault(TokenType::Open); continue; }
      if (cp_ == '}') { addDefault(TokenType::Close); continue; }
      if (cp_ == ':') {
        // Takes the longest run of name code points after ":". In ":id/x" the scan stops at
        // position 3, so the value is the two code points from position 1, "id", and the next
        // token starts at "/".
        std::size_t namePosition = next_;
        const std::size_t nameStart = namePosition;
        while (namePosition < n) {
          seekAndGet(namePosition);
          if (!isValidNameCodePoint(cp_, namePosition == nameStart)) break;
          namePosition = next_;
        }
        if (namePosition <= nameStart) { error(nameStart, index_); continue; }
        addWithLength(TokenType::Name, namePosition, nameStart);
        continue;
      }
      if (cp_ == '(') {
        int depth = 1;
        std::size_t regexpPosition = next_;
        const std::size_t regexpStart = regexpPosition;
        bool failed = false;
        // Scans to the ")" that balances the opening one. An error in here passes regexpStart as
        // the next position, so under Lenient only the "(" becomes an InvalidChar token and the
        // text after it is tokenized afresh.
        while (regexpPosition < n) {
          seekAndGet(regexpPosition);
          if (cp_ >= 0x80) { error(regexpStart, index_); failed = true; break; }
          // A group that opens with "?" would change the meaning of the parentheses that
          // generateRegexp puts around the value: "(" followed by "?:x" would no longer capture.
          if (regexpPosition == regexpStart && cp_ == '?') { error(regexpStart, index_); failed = true; break; }
          if (cp_ == '\\') {
            if (regexpPosition == n - 1) { error(regexpStart, index_); failed = true; break; }
            get();
            if (cp_ >= 0x80) { error(regexpStart, index_); failed = true; break; }
            regexpPosition = next_;
            continue;
          }
          if (cp_ == ')') {
            if (--depth == 0) { regexpPosition = next_; break; }
          } else if (cp_ == '(') {
            ++depth;
            if (regexpPosition == n - 1) { error(regexpStart, index_); failed = true; break; }
            // A nested "(" has to be followed by "?", which rules out plain capturing groups;
            // these would shift the captures that matchComponents pairs with names by position.
            // next_ is restored after the peek so that the "?" is scanned again as ordinary
            // content.
            const std::size_t temporary = next_;
            get();
            if (cp_ != '?') { error(regexpStart, index_); failed = true; break; }
            next_ = temporary;
          }
          regexpPosition = next_;
        }
        if (failed) continue;
        if (depth != 0) { error(regexpStart, index_); continue; }
        // The extra 1 drops the closing parenthesis. For "(\d+)" at position 0, regexpStart is 1
        // and regexpPosition ends at 5, giving length 3 and the value "\d+". A length of zero,
        // from "()", is an error.
        const std::size_t length = regexpPosition - regexpStart - 1;
        if (length == 0) { error(regexpStart, index_); continue; }
        add(TokenType::Regexp, regexpPosition, regexpStart, length);
        continue;
      }
      addDefault(TokenType::Char);
    }
    // The End token is added even for empty input, so the list is never empty and safeToken() can
    // fall back on its last entry. Its index equals the input length, which lets
    // makeComponentString() cut a component that runs to the end.
    addWithLength(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  void get() { cp_ = input_[next_++]; }
  void seekAndGet(std::size_t i) {
    next_ = i;
    get();
  }
  void add(TokenType type, std::size_t nextPosition, std::size_t valuePosition, std::size_t valueLength) {
    tokens_.push_back(Token{type, index_, input_.substr(valuePosition, valueLength)});
    index_ = nextPosition;
  }
  void addWithLength(TokenType type, std::size_t nextPosition, std::size_t valuePosition) {
    add(type, nextPosition, valuePosition, nextPosition - valuePosition);
  }
  void addDefault(TokenType type) { addWithLength(type, next_, index_); }
  void error(std::size_t nextPosition, std::size_t valuePosition) {
    if (policy_ == Policy::Strict) fail("invalid pattern syntax");
    addWithLength(TokenType::InvalidChar, nextPosition, valuePosition);
  }

  const CpString& input_;
  Policy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
  Cp cp_ = 0;
};

std::vector<Token> tokenize(const CpString& input, Policy policy) { return Tokenizer(input, policy).run(); }

// ---- Parts ----------------------------------------------------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// One element of a parsed pattern. FixedText carries its text in `value` and leaves the name,
// prefix and suffix empty; the other types always have a name. For the two wildcard types `value`
// is empty, since their expression is rebuilt from the options. Fixed text, prefix and suffix are
// already canonicalized, but a Regexp value is the user's source unchanged.
struct Part {
  PartType type;
  CpString value;
  Modifier modifier = Modifier::None;
  CpString name;
  CpString prefix;
  CpString suffix;
};

// `delimiter` is the code point a segment wildcard may not cross, and `prefix` is the one that is
// drawn into the group following it. Pathnames of special schemes use "/" for both; hostnames use
// "." as delimiter and no prefix.
struct Options {
  CpString delimiter;  // at most one code point
  CpString prefix;     // at most one code point
  bool ignoreCase = false;
};

using Encoder = std::string (*)(const std::string&);

const CpString kFullWildcard = U".*";

std::string modifierString(Modifier m) {
  switch (m) {
    case Modifier::Optional: return "?";
    case Modifier::ZeroOrMore: return "*";
    case Modifier::OneOrMore: return "+";
    case Modifier::None: break;
  }
  return "";
}

// Makes literal text safe to place in an expression: "a.b" becomes "a\.b", so the dot matches only
// a dot. Compare escapePattern, which escapes the smaller set of characters that mean something in
// pattern syntax.
CpString escapeRegexp(const CpString& s) {
  CpString out;
  for (Cp c : s) {
    if (c == '.' || c == '+' || c == '*' || c == '?' || c == '^' || c == '$' || c == '{' || c == '}' || c == '(' ||
        c == ')' || c == '[' || c == ']' || c == '|' || c == '/' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

CpString escapePattern(const CpString& s) {
  CpString out;
  for (Cp c : s) {
    if (c == '+' || c == '*' || c == '?' || c == ':' || c == '{' || c == '}' || c == '(' || c == ')' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The lazy "one or more code points except the delimiter" expression, such as "[^\/]+?" for "/".
// With an empty delimiter it yields "[^]+?", which depends on translateRegexp turning "[^]" into a
// class that matches anything.
CpString segmentWildcardRegexp(const Options& o) { return U"[^" + escapeRegexp(o.delimiter) + U"]+?"; }

// Turns tokens into parts. Literal characters collect in pending_ and are encoded as one run when
// a group, or the end, forces a flush. Encoding the run as a whole matters, because
// canonicalization can depend on neighbours: "/a/../b" in a pathname becomes "/b", which no
// character-by-character encoding would give. The options are held by reference and must outlive
// the parser.
class PatternParser {
 public:
  PatternParser(const CpString& input, const Options& options, Encoder encode)
      : tokens_(tokenize(input, Policy::Strict)),
        options_(options),
        encode_(encode),
        segmentWildcard_(segmentWildcardRegexp(options)) {}

  std::vector<Part> run() {
    while (index_ < tokens_.size()) {
      // The character is consumed before it is known whether a group follows, since it may turn
      // out to be that group's prefix. If no group follows, it is still held in charToken and
      // joins the pending text below.
      const Token* charToken = tryConsume(TokenType::Char);
      const Token* nameToken = tryConsume(TokenType::Name);
      const Token* regexpOrWildcard = tryConsumeRegexpOrWildcard(nameToken);
      if (nameToken || regexpOrWildcard) {
        CpString prefix = charToken ? charToken->value : CpString();
        // Only the configured prefix code point is tied to the group. In the pathname
        // "/books/:id?" the second "/" becomes the group's prefix, so the "?" makes it optional
        // too and "/books" matches. In "/x:id" the "x" stays fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        maybeAddPendingFixedValue();
        const Token* modifier = tryConsumeModifier();
        addPart(prefix, nameToken, regexpOrWildcard, CpString(), modifier);
        continue;
      }
      const Token* fixed = charToken ? charToken : tryConsume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // Within braces the prefix and suffix may be any text, and they are kept with the group
      // whatever the options say. Only one name or expression may stand between them; anything
      // else, including a nested "{", fails at the required Close.
      if (tryConsume(TokenType::Open)) {
        const CpString prefix = consumeText();
        const Token* name = tryConsume(TokenType::Name);
        const Token* rw = tryConsumeRegexpOrWildcard(name);
        const CpString suffix = consumeText();
        consumeRequired(TokenType::Close);
        const Token* modifier = tryConsumeModifier();
        addPart(prefix, name, rw, suffix, modifier);
        continue;
      }
      // Only End is acceptable here. A stray "}" or a modifier with nothing to modify, such as a
      // leading "+", reaches this point and is rejected. Consuming End moves index_ past the last
      // token and ends the loop.
      maybeAddPendingFixedValue();
      consumeRequired(TokenType::End);
    }
    return std::move(parts_);
  }

 private:
  const Token* tryConsume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* tryConsumeModifier() {
    const Token* t = tryConsume(TokenType::OtherModifier);
    return t ? t : tryConsume(TokenType::Asterisk);
  }
  // An asterisk directly after a name is left alone, so that in ":id*" it is read as a modifier.
  // Without a name it is a full wildcard, and in "**" the first is the wildcard and the second its
  // modifier.
  const Token* tryConsumeRegexpOrWildcard(const Token* name) {
    const Token* t = tryConsume(TokenType::Regexp);
    if (!name && !t) t = tryConsume(TokenType::Asterisk);
    return t;
  }
  void consumeRequired(TokenType type) {
    if (!tryConsume(type)) fail("invalid pattern syntax");
  }
  CpString consumeText() {
    CpString result;
    while (true) {
      const Token* t = tryConsume(TokenType::Char);
      if (!t) t = tryConsume(TokenType::EscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }
  CpString encode(const CpString& s) { return toCodePoints(encode_(toUtf8(s))); }
  void maybeAddPendingFixedValue() {
    if (pending_.empty()) return;
    Part p{PartType::FixedText, encode(pending_), Modifier::None, {}, {}, {}};
    pending_.clear();
    parts_.push_back(std::move(p));
  }
  // Classifies a group and appends it. Braces around plain text with no modifier add no part:
  // "{foo}bar" simply gathers "foobar" in pending_. Their suffix needs no handling, because with
  // no name or expression between them consumeText() has already taken all the text as prefix.
  void addPart(const CpString& prefix, const Token* nameToken, const Token* rw, const CpString& suffix,
               const Token* modifierToken) {
    Modifier modifier = Modifier::None;
    if (modifierToken) {
      if (modifierToken->value == U"?") modifier = Modifier::Optional;
      else if (modifierToken->value == U"*") modifier = Modifier::ZeroOrMore;
      else if (modifierToken->value == U"+") modifier = Modifier::OneOrMore;
    }
    if (!nameToken && !rw && modifier == Modifier::None) {
      pending_ += prefix;
      return;
    }
    // Flushing first keeps the parts in pattern order. In the brace case run() has not flushed
    // yet, so text before "{" would otherwise end up after the group.
    maybeAddPendingFixedValue();
    if (!nameToken && !rw) {
      if (prefix.empty()) return;
      parts_.push_back(Part{PartType::FixedText, encode(prefix), modifier, {}, {}, {}});
      return;
    }
    CpString regexpValue;
    if (!rw) regexpValue = segmentWildcard_;
    else if (rw->type == TokenType::Asterisk) regexpValue = kFullWildcard;
    else regexpValue = rw->value;
    // An expression spelled exactly like a wildcard is folded into that wildcard type. So "(.*)"
    // and "*" give equal parts, print alike in the normalized pattern, and neither counts for
    // hasRegExpGroups.
    PartType type = PartType::Regexp;
    if (regexpValue == segmentWildcard_) {
      type = PartType::SegmentWildcard;
      regexpValue.clear();
    } else if (regexpValue == kFullWildcard) {
      type = PartType::FullWildcard;
      regexpValue.clear();
    }
    CpString name;
    if (nameToken) {
      name = nameToken->value;
    } else if (rw) {
      for (char c : std::to_string(nextNumericName_++)) name.push_back(static_cast<Cp>(c));
    }
    // Fixed text parts have an empty name and so never match here, as `name` is set from a token
    // or the counter in each case that gets this far.
    for (const Part& p : parts_)
      if (p.name == name) fail("duplicate group name");
    parts_.push_back(Part{type, regexpValue, modifier, name, encode(prefix), encode(suffix)});
  }

  std::vector<Token> tokens_;
  const Options& options_;
  Encoder encode_;
  CpString segmentWildcard_;
  std::vector<Part> parts_;
  CpString pending_;
  std::size_t index_ = 0;
  int nextNumericName_ = 0;
};

// Builds the anchored expression and, in step with it, the list of group names. Each part other
// than fixed text contributes one capture of its own and one name, in the same order;
// matchComponents relies on that pairing. The output is ECMAScript syntax and goes through
// translateRegexp before it is compiled.
std::pair<CpString, std::vector<CpString>> generateRegexp(const std::vector<Part>& parts, const Options& o) {
  CpString result = U"^";
  std::vector<CpString> names;
  auto mod = [](Modifier m) { return toCodePoints(modifierString(m)); };
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) result += escapeRegexp(part.value);
      else result += U"(?:" + escapeRegexp(part.value) + U")" + mod(part.modifier);
      continue;
    }
    names.push_back(part.name);
    CpString value = part.value;
    if (part.type == PartType::SegmentWildcard) value = segmentWildcardRegexp(o);
    else if (part.type == PartType::FullWildcard) value = kFullWildcard;
    const bool singular = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
    // With a repeating modifier the repetition goes inside the capture, giving "((?:value)+)".
    // Writing "(value)+" instead would capture only the last repetition.
    if (part.prefix.empty() && part.suffix.empty()) {
      if (singular) result += U"(" + value + U")" + mod(part.modifier);
      else result += U"((?:" + value + U")" + mod(part.modifier) + U")";
      continue;
    }
    if (singular) {
      result += U"(?:" + escapeRegexp(part.prefix) + U"(" + value + U")" + escapeRegexp(part.suffix) + U")" +
                mod(part.modifier);
      continue;
    }
    // The prefix and suffix also act as separators between repetitions but stay out of the
    // capture's two ends. "/:a+" on pathnames gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", so
    // "/x/y" captures "x/y". The shape needs at least one repetition, so for "*" a trailing "?"
    // makes the whole group optional.
    result += U"(?:" + escapeRegexp(part.prefix) + U"((?:" + value + U")(?:" + escapeRegexp(part.suffix) +
              escapeRegexp(part.prefix) + U"(?:" + value + U"))*)" + escapeRegexp(part.suffix) + U")";
    if (part.modifier == Modifier::ZeroOrMore) result += U"?";
  }
  result += U"$";
  return {result, names};
}

// Writes the parts back as pattern text in normalized form. Most of the conditions exist so that
// the text parses back to the same parts: braces or escapes are added where two neighbours would
// otherwise run together.
CpString generatePatternString(const std::vector<Part>& parts, const Options& o) {
  CpString result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escapePattern(part.value);
        continue;
      }
      result += U"{" + escapePattern(part.value) + U"}" + toCodePoints(modifierString(part.modifier));
      continue;
    }
    // The first character tells user-given names from generated ones, because generated names are
    // numbers. Generated names are not written out. The index is valid since parts other than
    // fixed text always have a name.
    const bool customName = !isAsciiDigit(part.name[0]);
    bool needsGrouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != o.prefix);
    // What follows a bare ":name" could be absorbed into it. The name "id" followed by the text
    // "b" must print as "{:id}b", since ":idb" is a different name; followed by an unnamed group,
    // the group would read as the name's own expression or, for "*", as its modifier.
    if (!needsGrouping && customName && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        if (!next->value.empty() && isValidNameCodePoint(next->value[0], false)) needsGrouping = true;
      } else if (!next->name.empty() && isAsciiDigit(next->name[0])) {
        needsGrouping = true;
      }
    }
    // Fixed text ending in the prefix code point would lose it to this group when parsed again.
    // "{/}:id" in a pathname is therefore printed as "/{:id}", which keeps the slash out of the
    // group.
    if (!needsGrouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !previous->value.empty() && !o.prefix.empty() && previous->value.back() == o.prefix[0])
      needsGrouping = true;
    if (needsGrouping) result += U"{";
    result += escapePattern(part.prefix);
    if (customName) result += U":" + part.name;
    if (part.type == PartType::Regexp) {
      result += U"(" + part.value + U")";
    } else if (part.type == PartType::SegmentWildcard && !customName) {
      result += U"(" + segmentWildcardRegexp(o) + U")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" is used only where it cannot be mistaken for a modifier. Directly after another
      // group without a modifier it would be read as one, so "(.*)" is written instead; a named
      // full wildcard also needs that form, since ":x" alone means a segment wildcard.
      if (!customName && (!previous || previous->type == PartType::FixedText || previous->modifier != Modifier::None ||
                          needsGrouping || !part.prefix.empty()))
        result += U"*";
      else
        result += U"(" + kFullWildcard + U")";
    }
    // A suffix that begins with a name character would extend the name, so it gets a backslash:
    // the name "id" with the suffix "a" prints as "{:id\a}".
    if (part.type == PartType::SegmentWildcard && customName && !part.suffix.empty() &&
        isValidNameCodePoint(part.suffix[0], false))
      result += U"\\";
    result += escapePattern(part.suffix);
    if (needsGrouping) result += U"}";
    result += toCodePoints(modifierString(part.modifier));
  }
  return result;
}

// ---- Regular expressions --------------------------------------------------------------------------------------

// Translates a generated expression (ECMAScript syntax, "v" flag) into ICU's syntax, refusing what the "v" flag
// refuses. The two mostly agree; the differences handled: "$" is the end of input only; \d \w \s and their
// negations are the ECMAScript sets; \u{...} becomes \x{...}; "[]" matches nothing and "[^]" anything; only the
// escapes that the "v" flag defines are accepted; inside a class the flag's reserved characters must be escaped.
std::optional<std::string> translateRegexp(const CpString& js) {
  std::string out;
  int classDepth = 0;
  const std::size_t n = js.size();
  // ICU's own \d, \w and \s cover wider Unicode sets, so these are spelled out. The strings are
  // bare class contents without brackets, so that they can be placed either inside an existing
  // class or in a new one.
  auto classEscape = [](Cp c) -> const char* {
    switch (c) {
      case 'd': return "0-9";
      case 'w': return "A-Za-z0-9_";
      case 's':
        return "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
               "\\x{FEFF}";
      default: return nullptr;
    }
  };
  auto isSyntaxChar = [](Cp c) {
    return c == '^' || c == '$' || c == '\\' || c == '.' || c == '*' || c == '+' || c == '?' || c == '(' ||
           c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '|' || c == '/';
  };
  auto isClassPunctuator = [](Cp c) {
    return c == '&' || c == '-' || c == '!' || c == '#' || c == '%' || c == ',' || c == ':' || c == ';' || c == '<' ||
           c == '=' || c == '>' || c == '@' || c == '`' || c == '~';
  };
  auto isAsciiLetter = [](Cp c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t i = 0; i < n; ++i) {
    const Cp c = js[i];
    if (c == '\\') {
      if (i + 1 >= n) return std::nullopt;
      const Cp e = js[++i];
      const Cp lower = asciiLower(e);
      // A positive set is spliced into an open class, so "[\d.]" becomes "[0-9.]", while outside a
      // class "\d" becomes "[0-9]". A negated one always needs brackets of its own, even within a
      // class, because "^" applies to a whole bracket pair.
      if (const char* set = classEscape(lower)) {
        const bool negated = e != lower;
        if (classDepth > 0 && !negated) {
          out += set;
        } else {
          out += negated ? "[^" : "[";
          out += set;
          out += "]";
        }
        continue;
      }
      if (e == 'u' && i + 1 < n && js[i + 1] == '{') {
        const std::size_t close = js.find('}', i + 2);
        if (close == CpString::npos) return std::nullopt;
        out += "\\x{" + toUtf8(js.substr(i + 2, close - i - 2)) + "}";
        i = close;
        continue;
      }
      if (e == 'v') {
        out += "\\x{0B}";
        continue;
      }
      if (e == '0') {
        // "\0" means the NUL character only when no digit follows; "\01" would be a legacy octal
        // escape, which ECMAScript refuses in Unicode modes.
        if (i + 1 < n && isAsciiDigit(js[i + 1])) return std::nullopt;
        out += "\\x{00}";
        continue;
      }
      if (e == 'c') {
        if (i + 1 >= n || !isAsciiLetter(js[i + 1])) return std::nullopt;
        out += "\\c";
        appendUtf8(js[++i], out);
        continue;
      }
      // Escapes that both syntaxes share are copied through as they are, and their operands, such
      // as the hex digits after "\x", are copied by the following turns of the loop. Some depend
      // on position: "\-" is accepted only within a class, "\B" only outside one.
      const bool known = e == 'f' || e == 'n' || e == 'r' || e == 't' || e == 'x' || e == 'u' || e == 'p' ||
                         e == 'P' || e == 'k' || (e >= '1' && e <= '9') || isSyntaxChar(e) ||
                         ((e == 'b' || e == 'B') && classDepth == 0) || (e == 'b' && classDepth > 0) ||
                         (classDepth > 0 && isClassPunctuator(e));
      if (!known) return std::nullopt;
      // Within a class "\b" is the backspace character, not a word boundary, so it is written as
      // its code point.
      if (e == 'b' && classDepth > 0) {
        out += "\\x{08}";
        continue;
      }
      out.push_back('\\');
      appendUtf8(e, out);
      continue;
    }
    if (c == '[') {
      const bool negated = i + 1 < n && js[i + 1] == '^';
      const std::size_t after = i + (negated ? 2 : 1);
      if (after < n && js[after] == ']') {
        out += negated ? "[\\x{0}-\\x{10FFFF}]" : "(?!)";
        i = after;
        continue;
      }
      ++classDepth;
      out.push_back('[');
      continue;
    }
    if (classDepth > 0) {
      if (c == ']') --classDepth;
      else if (c == '(' || c == ')' || c == '{' || c == '}' || c == '/' || c == '|') return std::nullopt;
      appendUtf8(c, out);
      continue;
    }
    // ICU's "$" also matches just before a final line terminator, which would let a value with a
    // trailing newline through. "\z" matches at the very end only. An escaped "\$" has been dealt
    // with in the backslash branch.
    if (c == '$') {
      out += "\\z";
      continue;
    }
    appendUtf8(c, out);
  }
  if (classDepth != 0) return std::nullopt;
  return out;
}

}  // namespace

// ---- Components -----------------------------------------------------------------------------------------------

struct UrlPattern::Component {
  // The normalized text from generatePatternString, not the text the caller supplied, so
  // differently written but equal patterns can compare equal.
  std::string patternString;
  std::shared_ptr<const unicode::Regex> regexp;
  // Entry g names capture g of the expression; the order comes from generateRegexp.
  std::vector<std::string> groupNames;
  bool hasRegExpGroups = false;

  /// Runs the expression; nothing when it does not match.
  std::optional<std::vector<std::optional<std::string>>> exec(const std::string& input) const {
    return regexp->search(input);
  }
};

namespace {

using Component = UrlPattern::Component;

// Takes one component from text to matcher. The encoder is applied to fixed text while parsing, so
// a component that cannot be canonicalized fails here, before any regular expression is built.
// Both outputs come from the same parts, so the reported pattern string and the matching behaviour
// stay in step.
Component compileComponent(const std::string& input, Encoder encode, const Options& options) {
  const std::vector<Part> parts = PatternParser(toCodePoints(input), options, encode).run();
  const auto [regexpString, names] = generateRegexp(parts, options);
  const auto translated = translateRegexp(regexpString);
  if (!translated) fail("invalid regular expression");
  auto regexp = unicode::Regex::compile(*translated, options.ignoreCase);
  if (!regexp) fail(regexp.error().message);
  Component c;
  c.patternString = toUtf8(generatePatternString(parts, options));
  c.regexp = std::move(*regexp);
  for (const CpString& name : names) c.groupNames.push_back(toUtf8(name));
  c.hasRegExpGroups = std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.type == PartType::Regexp; });
  return c;
}

// Tests the compiled protocol against each special scheme, because a protocol may itself be a
// pattern: "http{s}?" and "*" both count as special. A single match is enough to choose the rules
// for hierarchical paths.
bool matchesSpecialScheme(const Component& protocol) {
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"})
    if (protocol.exec(scheme)) return true;
  return false;
}

// ---- Canonicalization: the URL parser's component rules applied to one component ---------------------------

std::string withoutTabsAndNewlines(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Lets the URL parser judge and normalize the scheme by attaching it to a dummy host. An empty
// value is returned as it is, since "://dummy.test" has no scheme and would fail.
std::string canonicalizeProtocol(const std::string& value) {
  if (value.empty()) return value;
  const auto url = Url::parse(value + "://dummy.test");
  if (!url) fail("invalid protocol");
  return std::string(url->scheme());
}

std::string canonicalizeUserinfo(const std::string& value) {
  std::string out;
  percentEncode(value, EncodeSet::Userinfo, out);
  return out;
}

// The host state with a state override on a special URL: the host ends at "/", "?", "#" or "\".
std::string canonicalizeHostname(const std::string& raw) {
  if (raw.empty()) return raw;
  const std::string value = withoutTabsAndNewlines(raw);
  bool inBrackets = false;
  std::size_t end = 0;
  // A ":" is a port separator unless it is within brackets, so "example.com:80" fails here while
  // the colons of "[::1]" pass. Text from the first terminator on is dropped: "example.com/x" is
  // parsed as "example.com". A terminator at position 0 leaves no host and fails.
  for (; end < value.size(); ++end) {
    const char c = value[end];
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == ':' && !inBrackets) fail("invalid hostname");
    if (c == '[') inBrackets = true;
    if (c == ']') inBrackets = false;
  }
  if (end == 0) fail("invalid hostname");
  auto host = parseHost(std::string_view(value).substr(0, end), true);
  if (!host) fail("invalid hostname");
  return *host;
}

// Checks and lower-cases characters one by one instead of parsing an address, because the fixed
// text between groups may be only a fragment, such as "[::" ahead of a wildcard.
std::string canonicalizeIpv6Hostname(const std::string& value) {
  std::string out;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') fail("invalid IPv6 hostname");
    out.push_back(asciiLower(c));
  }
  return out;
}

// The port state with a state override: leading digits are the port; no digit at all is a failure.
std::string canonicalizePortFor(const std::string& raw, const std::optional<std::string>& protocol) {
  if (raw.empty()) return raw;
  const std::string value = withoutTabsAndNewlines(raw);
  std::size_t digits = 0;
  unsigned long port = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
    port = port * 10 + static_cast<unsigned long>(value[digits] - '0');
    if (port > 65535) fail("invalid port");
    ++digits;
  }
  if (digits == 0) fail("invalid port");
  if (protocol && defaultPort(*protocol) == static_cast<int>(port)) return "";
  return std::to_string(port);
}
std::string canonicalizePort(const std::string& value) { return canonicalizePortFor(value, std::nullopt); }

// The path start state with a state override on a special URL, where "?" and "#" belong to the path.
std::string canonicalizePathname(const std::string& value) {
  if (value.empty()) return value;
  const bool leadingSlash = value[0] == '/';
  // Fixed text in a pattern can be a fragment without a leading slash. The "/-" makes it parseable
  // without letting its start be read as a dot segment: ".." is parsed as "/-.." and comes back as
  // ".." once the two characters are cut off again, where "/.." would have collapsed to "/".
  std::string modified = leadingSlash ? "" : "/-";
  // "?" and "#" are path code points here, and trailing spaces are kept: encode them as the path state would.
  std::string body = withoutTabsAndNewlines(value);
  // Marks where the trailing run of spaces and control characters begins. The URL parser strips
  // such a run from the end of its input, so only that part is encoded by hand; in "a b " the
  // inner space is left to the parser and the last one becomes "%20".
  std::size_t keep = body.size();
  while (keep > 0 && static_cast<unsigned char>(body[keep - 1]) <= 0x20) --keep;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '?') modified += "%3F";
    else if (c == '#') modified += "%23";
    else if (i >= keep) percentEncode(std::string_view(&body[i], 1), EncodeSet::Path, modified);
    else modified.push_back(c);
  }
  const auto url = Url::parse("https://dummy.invalid" + modified);
  if (!url) fail("invalid pathname");
  std::string result(url->pathname());
  if (!leadingSlash) result = result.substr(std::min<std::size_t>(2, result.size()));
  return result;
}

// Parsing behind a scheme that is not special means that text without a leading slash is treated
// as an opaque path, with no slash added and no dot segments resolved.
std::string canonicalizeOpaquePathname(const std::string& value) {
  if (value.empty()) return value;
  const auto url = Url::parse("fake:" + value);
  if (!url) fail("invalid pathname");
  return std::string(url->pathname());
}

std::string canonicalizeSearch(const std::string& value) {
  std::string out;
  percentEncode(withoutTabsAndNewlines(value), EncodeSet::SpecialQuery, out);
  return out;
}

std::string canonicalizeHash(const std::string& value) {
  std::string out;
  percentEncode(withoutTabsAndNewlines(value), EncodeSet::Fragment, out);
  return out;
}

// ---- Init processing ------------------------------------------------------------------------------------------

enum class InitType { Pattern, Url };

// Makes text from a base URL literal in a pattern. A base path "/a*b" becomes "/a\*b" and matches
// only a real asterisk.
std::string escapePatternString(const std::string& s) { return toUtf8(escapePattern(toCodePoints(s))); }

std::string processedBase(const std::string& value, InitType type) {
  return type == InitType::Pattern ? escapePatternString(value) : value;
}

// A missing or empty protocol is treated as special, so that a pathname given without a protocol
// gets hierarchical path rules.
bool isSpecialOrEmpty(const std::optional<std::string>& protocol) {
  return !protocol || protocol->empty() || isSpecialScheme(*protocol);
}

// For patterns an escaped slash "\/" or a group that opens with one, "{/", also counts as
// absolute. In a plain URL value those characters have no such meaning, so only a leading "/"
// does.
bool isAbsolutePathname(const std::string& s, InitType type) {
  if (s.empty()) return false;
  if (s[0] == '/') return true;
  if (type == InitType::Url || s.size() < 2) return false;
  return (s[0] == '\\' && s[1] == '/') || (s[0] == '{' && s[1] == '/');
}

// Merges explicit components, base URL and defaults into one set, for a pattern or for a value to
// match. Explicit components win over the base, and the base over `defaults`. Pattern values are
// passed on nearly raw, because compileComponent canonicalizes their fixed text later; Url values
// are canonicalized here. The result has no baseUrl, as it has been used up.
UrlPatternInit processInit(const UrlPatternInit& init, InitType type, const UrlPatternInit& defaults) {
  using C = UrlComponent;
  UrlPatternInit result = defaults;
  result.baseUrl.reset();
  std::optional<Url> base;
  auto has = [&](std::initializer_list<C> cs) {
    for (C c : cs)
      if (init[c]) return true;
    return false;
  };
  if (init.baseUrl) {
    auto parsed = Url::parse(*init.baseUrl);
    if (!parsed) fail("invalid base URL");
    base = std::move(parsed).value();
    const Url& b = *base;
    if (!init[C::Protocol]) result[C::Protocol] = processedBase(std::string(b.scheme()), type);
    if (type != InitType::Pattern && !has({C::Protocol, C::Hostname, C::Port, C::Username}))
      result[C::Username] = processedBase(std::string(b.username()), type);
    if (type != InitType::Pattern && !has({C::Protocol, C::Hostname, C::Port, C::Username, C::Password}))
      result[C::Password] = processedBase(std::string(b.password()), type);
    if (!has({C::Protocol, C::Hostname})) result[C::Hostname] = processedBase(std::string(b.hostname()), type);
    if (!has({C::Protocol, C::Hostname, C::Port}))
      result[C::Port] = processedBase(b.port() ? std::to_string(*b.port()) : "", type);
    if (!has({C::Protocol, C::Hostname, C::Port, C::Pathname}))
      result[C::Pathname] = processedBase(std::string(b.pathname()), type);
    if (!has({C::Protocol, C::Hostname, C::Port, C::Pathname, C::Search}))
      result[C::Search] = processedBase(std::string(b.query().value_or("")), type);
    if (!has({C::Protocol, C::Hostname, C::Port, C::Pathname, C::Search, C::Hash}))
      result[C::Hash] = processedBase(std::string(b.fragment().value_or("")), type);
  }
  const bool pattern = type == InitType::Pattern;
  // The protocol is settled first because the port and pathname steps below read
  // result[C::Protocol], either to drop a default port or to choose the path rules. A trailing ":"
  // is allowed, so both "https" and "https:" work.
  if (init[C::Protocol]) {
    std::string v = *init[C::Protocol];
    if (!v.empty() && v.back() == ':') v.pop_back();
    result[C::Protocol] = pattern ? v : canonicalizeProtocol(v);
  }
  if (init[C::Username]) result[C::Username] = pattern ? *init[C::Username] : canonicalizeUserinfo(*init[C::Username]);
  if (init[C::Password]) result[C::Password] = pattern ? *init[C::Password] : canonicalizeUserinfo(*init[C::Password]);
  if (init[C::Hostname]) result[C::Hostname] = pattern ? *init[C::Hostname] : canonicalizeHostname(*init[C::Hostname]);
  if (init[C::Port])
    result[C::Port] = pattern ? *init[C::Port] : canonicalizePortFor(*init[C::Port], result[C::Protocol]);
  if (init[C::Pathname]) {
    std::string path = *init[C::Pathname];
    // A relative path replaces what follows the last slash of the base path: "d" against "/a/b/c"
    // gives "/a/b/d". For patterns the base path is escaped before joining, while the caller's own
    // part keeps its pattern syntax.
    if (base && !base->hasOpaquePath() && !isAbsolutePathname(path, type)) {
      const std::string basePath = processedBase(std::string(base->pathname()), type);
      const auto slash = basePath.rfind('/');
      if (slash != std::string::npos) path = basePath.substr(0, slash + 1) + path;
    }
    if (pattern) result[C::Pathname] = path;
    else if (isSpecialOrEmpty(result[C::Protocol])) result[C::Pathname] = canonicalizePathname(path);
    else result[C::Pathname] = canonicalizeOpaquePathname(path);
  }
  if (init[C::Search]) {
    std::string v = *init[C::Search];
    if (!v.empty() && v[0] == '?') v.erase(0, 1);
    result[C::Search] = pattern ? v : canonicalizeSearch(v);
  }
  if (init[C::Hash]) {
    std::string v = *init[C::Hash];
    if (!v.empty() && v[0] == '#') v.erase(0, 1);
    result[C::Hash] = pattern ? v : canonicalizeHash(v);
  }
  return result;
}

// ---- Constructor strings --------------------------------------------------------------------------------------

class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(const CpString& input) : input_(input), tokens_(tokenize(input, Policy::Lenient)) {}

  UrlPatternInit run() {
    while (tokenIndex_ < tokens_.size()) {
      // The default step is one token. changeState() and rewind() set it to 0 because they have
      // already placed tokenIndex_ where the next turn must look; adding 1 would skip that token.
      increment_ = 1;
      if (tokens_[tokenIndex_].type == TokenType::End) {
        // Reaching the end in Init means no protocol suffix was found, so the pattern is relative.
        // Scanning starts over and the first token decides: "#top" is a hash, "?q" a search, and
        // anything else a pathname.
        if (state_ == State::Init) {
          rewind();
          if (isHashPrefix()) changeState(State::Hash, 1);
          else if (isSearchPrefix()) changeState(State::Search, 1);
          else changeState(State::Pathname, 0);
          tokenIndex_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewindAndSetState(State::Hostname);
          tokenIndex_ += increment_;
          continue;
        }
        changeState(State::Done, 0);
        break;
      }
      // Separators within braces do not end a component, so tokens there are skipped until the
      // depth returns to 0. Only Open and Close tokens count; parentheses were already folded into
      // a single Regexp token.
      if (isGroupOpen()) {
        ++groupDepth_;
        tokenIndex_ += increment_;
        continue;
      }
      if (groupDepth_ > 0) {
        if (isGroupClose()) {
          --groupDepth_;
        } else {
          tokenIndex_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          if (isProtocolSuffix()) rewindAndSetState(State::Protocol);
          break;
        case State::Protocol:
          if (isProtocolSuffix()) {
            computeProtocolMatchesSpecialScheme();
            // The skip of 3 passes over ":" and both slashes, and 1 passes over ":" alone. A
            // protocol that can match a special scheme has an authority even without slashes; any
            // other goes straight to the pathname, as in "data:".
            State next = State::Pathname;
            std::size_t skip = 1;
            if (nextIsAuthoritySlashes()) {
              next = State::Authority;
              skip = 3;
            } else if (protocolMatchesSpecialScheme_) {
              next = State::Authority;
            }
            changeState(next, skip);
          }
          break;
        case State::Authority:
          if (isIdentityTerminator()) rewindAndSetState(State::Username);
          else if (isPathnameStart() || isSearchPrefix() || isHashPrefix()) rewindAndSetState(State::Hostname);
          break;
        case State::Username:
          if (isPasswordPrefix()) changeState(State::Password, 1);
          else if (isIdentityTerminator()) changeState(State::Hostname, 1);
          break;
        case State::Password:
          if (isIdentityTerminator()) changeState(State::Hostname, 1);
          break;
        case State::Hostname:
          if (isIpv6Open()) ++ipv6Depth_;
          else if (isIpv6Close()) --ipv6Depth_;
          else if (isPortPrefix() && ipv6Depth_ == 0) changeState(State::Port, 1);
          else if (isPathnameStart()) changeState(State::Pathname, 0);
          else if (isSearchPrefix()) changeState(State::Search, 1);
          else if (isHashPrefix()) changeState(State::Hash, 1);
          break;
        case State::Port:
          if (isPathnameStart()) changeState(State::Pathname, 0);
          else if (isSearchPrefix()) changeState(State::Search, 1);
          else if (isHashPrefix()) changeState(State::Hash, 1);
          break;
        case State::Pathname:
          if (isSearchPrefix()) changeState(State::Search, 1);
          else if (isHashPrefix()) changeState(State::Hash, 1);
          break;
        case State::Search:
          if (isHashPrefix()) changeState(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      tokenIndex_ += increment_;
    }
    // A hostname without a port means the default port. If it stayed unset, compileAll would turn
    // it into "*" and the pattern would match every port.
    if (result_[UrlComponent::Hostname] && !result_[UrlComponent::Port]) result_[UrlComponent::Port] = "";
    return result_;
  }

 private:
  enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

  static std::optional<UrlComponent> componentOf(State s) {
    switch (s) {
      case State::Protocol: return UrlComponent::Protocol;
      case State::Username: return UrlComponent::Username;
      case State::Password: return UrlComponent::Password;
      case State::Hostname: return UrlComponent::Hostname;
      case State::Port: return UrlComponent::Port;
      case State::Pathname: return UrlComponent::Pathname;
      case State::Search: return UrlComponent::Search;
      case State::Hash: return UrlComponent::Hash;
      default: return std::nullopt;
    }
  }

  void changeState(State next, std::size_t skip) {
    if (const auto c = componentOf(state_)) result_[*c] = makeComponentString();
    if (state_ != State::Init && next != State::Done) {
      const bool early = state_ == State::Protocol || state_ == State::Authority || state_ == State::Username ||
                         state_ == State::Password;
      const bool withHost = early || state_ == State::Hostname || state_ == State::Port;
      if (early && (next == State::Port || next == State::Pathname || next == State::Search || next == State::Hash) &&
          !result_[UrlComponent::Hostname])
        result_[UrlComponent::Hostname] = "";
      if (withHost && (next == State::Search || next == State::Hash) && !result_[UrlComponent::Pathname])
        result_[UrlComponent::Pathname] = protocolMatchesSpecialScheme_ ? "/" : "";
      if ((withHost || state_ == State::Pathname) && next == State::Hash && !result_[UrlComponent::Search])
        result_[UrlComponent::Search] = "";
    }
    state_ = next;
    tokenIndex_ += skip;
    componentStart_ = tokenIndex_;
    increment_ = 0;
  }
  void rewind() {
    tokenIndex_ = componentStart_;
    increment_ = 0;
  }
  void rewindAndSetState(State s) {
    rewind();
    state_ = s;
  }
  // Lets the lookahead run past the end: an index beyond the list yields the End token, whose
  // empty value matches no separator.
  const Token& safeToken(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
  // True when the token is that character in a literal role. An escaped character counts too, so
  // "data\:foo" splits at the colon, while in "data:foo" the ":foo" is a Name token and does not.
  bool isNonSpecialPatternChar(std::size_t i, Cp value) const {
    const Token& t = safeToken(i);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }
  bool isProtocolSuffix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
  bool nextIsAuthoritySlashes() const {
    return isNonSpecialPatternChar(tokenIndex_ + 1, '/') && isNonSpecialPatternChar(tokenIndex_ + 2, '/');
  }
  bool isIdentityTerminator() const { return isNonSpecialPatternChar(tokenIndex_, '@'); }
  bool isPasswordPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
  bool isPortPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
  bool isPathnameStart() const { return isNonSpecialPatternChar(tokenIndex_, '/'); }
  // An unescaped "?" is tokenized as a modifier, so the token before it decides. After a name,
  // expression, closing brace or asterisk it stays a modifier, as in "/:id?"; after anything else,
  // as in "/a?q=1", it starts the search.
  bool isSearchPrefix() const {
    if (isNonSpecialPatternChar(tokenIndex_, '?')) return true;
    if (tokens_[tokenIndex_].value != U"?") return false;
    if (tokenIndex_ == 0) return true;
    const TokenType previous = safeToken(tokenIndex_ - 1).type;
    return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close ||
             previous == TokenType::Asterisk);
  }
  bool isHashPrefix() const { return isNonSpecialPatternChar(tokenIndex_, '#'); }
  bool isGroupOpen() const { return tokens_[tokenIndex_].type == TokenType::Open; }
  bool isGroupClose() const { return tokens_[tokenIndex_].type == TokenType::Close; }
  bool isIpv6Open() const { return isNonSpecialPatternChar(tokenIndex_, '['); }
  bool isIpv6Close() const { return isNonSpecialPatternChar(tokenIndex_, ']'); }
  std::string makeComponentString() const {
    const std::size_t start = safeToken(componentStart_).index;
    const std::size_t end = tokens_[tokenIndex_].index;
    return toUtf8(input_.substr(start, end - start));
  }
  // Compiles the text from componentStart_ up to the ":" under the cursor, so it has to run before
  // changeState() moves both positions. An invalid protocol therefore already fails during
  // splitting.
  void computeProtocolMatchesSpecialScheme() {
    const Component protocol = compileComponent(makeComponentString(), canonicalizeProtocol, Options{});
    protocolMatchesSpecialScheme_ = matchesSpecialScheme(protocol);
  }

  const CpString& input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t componentStart_ = 0;
  std::size_t tokenIndex_ = 0;
  std::size_t increment_ = 1;
  int groupDepth_ = 0;
  // Counts open square brackets in the hostname, so that the colons of an address like "[::1]" are
  // not taken for a port separator.
  int ipv6Depth_ = 0;
  bool protocolMatchesSpecialScheme_ = false;
  State state_ = State::Init;
};

// Looks for an opening bracket at the start, also behind a "{" or an escaping backslash. The
// answer selects the character-level IPv6 encoder, because the normal hostname encoder cannot
// parse a partial address.
bool hostnameIsIpv6(const std::string& s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

// Builds the eight matchers in a fixed order: protocol, username, password, hostname, port,
// pathname, search, hash. UrlPattern::pattern() indexes the array by the enum's value and
// matchComponents() by position, so the order has to agree with both. The array is shared as
// const, so copies of a pattern can refer to one compiled set.
std::shared_ptr<const std::array<Component, 8>> compileAll(const UrlPatternInit& init, UrlPatternOptions options) {
  using C = UrlComponent;
  UrlPatternInit processed = processInit(init, InitType::Pattern, UrlPatternInit{});
  for (auto& c : processed.components)
    if (!c) c = "*";
  // Drops a port that is the scheme's default, as Url::port() reports none for it: "https" with
  // "443" becomes "", otherwise the pattern could never match. This works only for a protocol
  // written out literally; "http{s}?" is not a scheme name and keeps its port.
  if (isSpecialScheme(*processed[C::Protocol]) &&
      *processed[C::Port] == std::to_string(defaultPort(*processed[C::Protocol])))
    processed[C::Port] = "";
  const Options defaults;
  const Options hostnameOptions{U".", U"", false};
  auto out = std::make_shared<std::array<Component, 8>>();
  auto& c = *out;
  c[0] = compileComponent(*processed[C::Protocol], canonicalizeProtocol, defaults);
  c[1] = compileComponent(*processed[C::Username], canonicalizeUserinfo, defaults);
  c[2] = compileComponent(*processed[C::Password], canonicalizeUserinfo, defaults);
  c[3] = compileComponent(*processed[C::Hostname],
                          hostnameIsIpv6(*processed[C::Hostname]) ? canonicalizeIpv6Hostname : canonicalizeHostname,
                          hostnameOptions);
  c[4] = compileComponent(*processed[C::Port], canonicalizePort, defaults);
  const Options compileOptions{U"", U"", options.ignoreCase};
  // Relies on c[0] being compiled already. Only the special branch gives the pathname "/" as
  // delimiter and prefix; in an opaque path ":id" may run across slashes. ignoreCase reaches the
  // pathname, search and hash, but not the components before them.
  if (matchesSpecialScheme(c[0])) {
    c[5] = compileComponent(*processed[C::Pathname], canonicalizePathname, Options{U"/", U"/", options.ignoreCase});
  } else {
    c[5] = compileComponent(*processed[C::Pathname], canonicalizeOpaquePathname, compileOptions);
  }
  c[6] = compileComponent(*processed[C::Search], canonicalizeSearch, compileOptions);
  c[7] = compileComponent(*processed[C::Hash], canonicalizeHash, compileOptions);
  return out;
}

}  // namespace

Result<UrlPattern> UrlPattern::create(std::string_view pattern, std::optional<std::string_view> baseUrl,
                                      UrlPatternOptions options) {
  try {
    const CpString input = toCodePoints(pattern);
    UrlPatternInit init = ConstructorStringParser(input).run();
    // Without a base there is nothing to resolve a relative string such as "/a" against. The
    // overload that takes a dictionary has no such rule: a protocol missing there becomes a
    // wildcard.
    if (!baseUrl && !init[UrlComponent::Protocol]) fail("a relative pattern needs a base URL");
    if (baseUrl) init.baseUrl = std::string(*baseUrl);
    UrlPattern p;
    p.components_ = compileAll(init, options);
    return p;
  } catch (const PatternError& e) {
    return Error{"invalid URL pattern: " + e.message};
  }
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  try {
    UrlPattern p;
    p.components_ = compileAll(init, options);
    return p;
  } catch (const PatternError& e) {
    return Error{"invalid URL pattern: " + e.message};
  }
}

const std::string& UrlPattern::pattern(UrlComponent c) const {
  return (*components_)[static_cast<std::size_t>(c)].patternString;
}

bool UrlPattern::hasRegExpGroups() const {
  return std::any_of(components_->begin(), components_->end(), [](const Component& c) { return c.hasRegExpGroups; });
}

// All eight components must match, and the first that does not ends the attempt. Captures are
// paired with names by position and the optional is moved as it is, so an absent capture stays
// distinct from an empty one.
std::optional<UrlPatternResult> UrlPattern::matchComponents(const std::array<std::string, 8>& values) const {
  UrlPatternResult result;
  for (std::size_t i = 0; i < 8; ++i) {
    const Component& component = (*components_)[i];
    auto groups = component.exec(values[i]);
    if (!groups) return std::nullopt;
    UrlPatternComponentResult& r = result.components[i];
    r.input = values[i];
    for (std::size_t g = 0; g < groups->size() && g < component.groupNames.size(); ++g)
      r.groups.emplace_back(component.groupNames[g], std::move((*groups)[g]));
  }
  return result;
}

// The values must be in the order compileAll uses. An absent port, query or fragment is matched as
// the empty string, so "no query" and "empty query" look the same to a pattern.
std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  return matchComponents({std::string(url.scheme()), std::string(url.username()), std::string(url.password()),
                          std::string(url.hostname()), url.port() ? std::to_string(*url.port()) : std::string(),
                          std::string(url.pathname()), std::string(url.query().value_or("")),
                          std::string(url.fragment().value_or(""))});
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(std::string_view input,
                                                         std::optional<std::string_view> baseUrl) const {
  std::optional<Url> base;
  if (baseUrl) {
    auto b = Url::parse(*baseUrl);
    // Input or a base that cannot be parsed counts as "no match", a successful result holding an
    // empty optional, and not as an Error.
    if (!b) return std::optional<UrlPatternResult>();
    base = std::move(b).value();
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return std::optional<UrlPatternResult>();
  return exec(*url);
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInit& input,
                                                         std::optional<std::string_view> baseUrl) const {
  // A dictionary carries its base in its own baseUrl member, which processInit reads, so a second
  // one is refused. This is the only case in which this overload returns an Error.
  if (baseUrl) return Error{"a base URL cannot go with a dictionary input"};
  UrlPatternInit defaults;
  // Components missing from a value to match default to the empty string, whereas those missing
  // from a pattern default to "*". So {pathname: "/a"} does not match a pattern that demands a
  // hostname.
  for (auto& c : defaults.components) c = "";
  try {
    const UrlPatternInit applied = processInit(input, InitType::Url, defaults);
    std::array<std::string, 8> values;
    for (std::size_t i = 0; i < 8; ++i) values[i] = applied.components[i].value_or("");
    return matchComponents(values);
  } catch (const PatternError&) {
    return std::optional<UrlPatternResult>();
  }
}

}  // namespace quarvel
