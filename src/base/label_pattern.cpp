/*
 * Compiles a wildcard pattern once into a list of items, then tests labels against that list.
 * compile decodes the pattern to code points and fails when a class never closes. matches decodes
 * the label the same way and walks items and text side by side, asking matchesItem about single
 * characters and handling runs itself.
 */
#include "base/label_pattern.hpp"

#include "base/utf8.hpp"

namespace quarvel {
namespace {

std::u32string decode(std::string_view utf8) { return decodeUtf8(utf8); }

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  LabelPattern p;
  p.source_ = pattern;
  const std::u32string cps = decode(pattern);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == '*') {
      if (p.items_.empty() || p.items_.back().kind != Item::Kind::AnyRun) p.items_.emplace_back(Item::Kind::AnyRun);
    } else if (c == '?') {
      p.items_.emplace_back(Item::Kind::AnyOne);
    } else if (c == '[') {
      Item item{Item::Kind::Class};
      std::size_t j = i + 1;
      if (j < cps.size() && (cps[j] == '!' || cps[j] == '^')) {
        item.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      for (; j < cps.size(); ++j) {
        if (cps[j] == ']' && j != first) {
          closed = true;
          break;
        }
        // A dash forms a range only with a character on both sides: "[a-z]" stores one pair, while
        // in "[a-]" the a and the dash become two one-character ranges.
        if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
          item.ranges.emplace_back(cps[j], cps[j + 2]);
          j += 2;
        } else {
          item.ranges.emplace_back(cps[j], cps[j]);
        }
      }
      if (!closed) return Error{"invalid label pattern `" + std::string(pattern) + "`: unclosed character class"};
      p.items_.push_back(std::move(item));
      i = j;
    } else {
      p.items_.emplace_back(Item::Kind::Literal, c);
    }
  }
  return p;
}

bool LabelPattern::matchesItem(const Item& item, char32_t c) const {
  switch (item.kind) {
    case Item::Kind::Literal: return item.ch == c;
    case Item::Kind::AnyOne: return true;
    case Item::Kind::Class: {
      bool in = false;
      for (const auto& [lo, hi] : item.ranges) in = in || (c >= lo && c <= hi);
      return in != item.negated;
    }
    case Item::Kind::AnyRun: break;
  }
  return false;
}

bool LabelPattern::matches(std::string_view label) const {
  const std::u32string text = decode(label);
  // Greedy matching with one backtrack point: the last "*" seen and where its run would end next.
  std::size_t pi = 0, ti = 0;
  std::size_t starItem = std::string::npos, starText = 0;
  while (ti < text.size()) {
    if (pi < items_.size() && items_[pi].kind == Item::Kind::AnyRun) {
      starItem = pi++;
      starText = ti;
    } else if (pi < items_.size() && matchesItem(items_[pi], text[ti])) {
      ++pi;
      ++ti;
    } else if (starItem != std::string::npos) {
      // The last run takes one more character and the items after it start over. For "*ab" on
      // "aab", b fails against the second a, so the text position returns to 1 and "ab" then
      // matches.
      pi = starItem + 1;
      ti = ++starText;
    } else {
      return false;
    }
  }
  while (pi < items_.size() && items_[pi].kind == Item::Kind::AnyRun) ++pi;
  // Leftover items each still need a character, so "a?" does not match "a".
  return pi == items_.size();
}

}  // namespace quarvel
