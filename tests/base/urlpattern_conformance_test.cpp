// Runs the URL Pattern test data (web-platform-tests) with the rules of its reference runner: constructor
// arguments, the expected component pattern strings (filled in from the arguments where the data leave them out),
// test/exec results and their groups.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/urlpattern.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

// Entries known to fail, by their JSON text, each with its reason. A listed entry that passes fails the test.
const std::map<std::string, std::string> kExpectedFailures = {
    // ECMAScript rejects an iteration of a quantified group that matches the empty string, so "(.*)?" at the end
    // of the input leaves its group undefined; ICU's engine lets the iteration match "" and reports "". ICU has no
    // construct that says "this group matched something", so the translation cannot express the rule.
    {R"({"//":"The `null` below is translated to undefined in the test harness.","expected_match":{"pathname":)"
     R"({"groups":{"0":"foobar","1":null},"input":"foobar"}},"expected_obj":{"pathname":"*(.*)?"},"inputs":)"
     R"([{"pathname":"foobar"}],"pattern":[{"pathname":"*{}**?"}]})",
     "an empty iteration of an optional group"},
};

UrlPatternInit initFrom(const Json& object) {
  UrlPatternInit init;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string name(kUrlComponentNames[i]);
    if (object.contains(name)) init.components[i] = object.at(name).get<std::string>();
  }
  if (object.contains("baseURL")) init.baseUrl = object.at("baseURL").get<std::string>();
  return init;
}

std::optional<UrlPattern> construct(const Json& args, std::string& error) {
  UrlPatternOptions options;
  std::optional<std::string> base;
  const Json* input = nullptr;
  // The constructor's overloads: (input, baseURL, options) with three arguments, where a dictionary in second
  // place becomes the base URL text "[object Object]"; else (input, baseURL) or (input, options).
  if (!args.empty()) input = &args[0];
  if (args.size() >= 3) {
    base = args[1].is_string() ? args[1].get<std::string>() : "[object Object]";
    if (!args[2].is_object()) {  // not convertible to an options dictionary
      error = "options must be a dictionary";
      return std::nullopt;
    }
    options.ignoreCase = args[2].value("ignoreCase", false);
  } else if (args.size() == 2) {
    if (args[1].is_string()) base = args[1].get<std::string>();
    else options.ignoreCase = args[1].value("ignoreCase", false);
  }
  Result<UrlPattern> p = Error{""};
  if (!input) p = UrlPattern::create(UrlPatternInit{}, options);
  else if (input->is_string()) p = UrlPattern::create(input->get<std::string>(), base, options);
  else if (base) p = Error{"a base URL cannot go with a dictionary"};
  else p = UrlPattern::create(initFrom(*input), options);
  if (!p) {
    error = p.error().message;
    return std::nullopt;
  }
  return std::move(p).value();
}

std::string expectedPattern(const Json& entry, std::size_t component) {
  const std::string name(kUrlComponentNames[component]);
  if (entry.contains("expected_obj") && entry.at("expected_obj").contains(name))
    return entry.at("expected_obj").at(name).get<std::string>();
  const Json& pattern = entry.at("pattern");
  std::optional<Url> base;
  if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL"))
    base = Url::parse(pattern[0].at("baseURL").get<std::string>()).value();
  else if (pattern.size() > 1 && pattern[1].is_string())
    base = Url::parse(pattern[1].get<std::string>()).value();
  static const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}}, {"hostname", {"protocol"}}, {"port", {"protocol", "hostname"}}, {"username", {}},
      {"password", {}}, {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
  if (entry.contains("exactly_empty_components")) {
    for (const Json& e : entry.at("exactly_empty_components"))
      if (e == name) return "";
  }
  if (!pattern.empty() && pattern[0].is_object()) {
    if (pattern[0].contains(name) && !pattern[0].at(name).get<std::string>().empty())
      return pattern[0].at(name).get<std::string>();
    for (const std::string& e : earlier.at(name))
      if (pattern[0].contains(e)) return "*";
  }
  if (base && name != "username" && name != "password") {
    switch (component) {
      case 0: return std::string(base->scheme());
      case 3: return std::string(base->hostname());
      case 4: return base->port() ? std::to_string(*base->port()) : "";
      case 5: return std::string(base->pathname());
      case 6: return std::string(base->query().value_or(""));
      case 7: return std::string(base->fragment().value_or(""));
      default: break;
    }
  }
  return "*";
}

Result<std::optional<UrlPatternResult>> run(const UrlPattern& p, const Json& inputs) {
  std::optional<std::string> base;
  if (inputs.size() > 1) base = inputs[1].get<std::string>();
  if (inputs[0].is_string()) return p.exec(inputs[0].get<std::string>(), base);
  return p.exec(initFrom(inputs[0]), base);
}

// Returns "" when the entry passes, else what differed.
std::string runEntry(const Json& entry) {
  std::string error;
  const auto pattern = construct(entry.at("pattern"), error);
  if (entry.value("expected_obj", Json()) == "error") return pattern ? "constructed, expected an error" : "";
  if (!pattern) return "construction failed: " + error;
  std::string diff;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string want = expectedPattern(entry, i);
    const std::string& got = pattern->pattern(static_cast<UrlComponent>(i));
    if (got != want) diff += std::string(kUrlComponentNames[i]) + " pattern \"" + got + "\" want \"" + want + "\"; ";
  }
  if (!entry.contains("expected_match")) return diff;
  Json inputs = entry.value("inputs", Json::array());
  if (inputs.empty()) inputs = Json::array({Json::object()});  // exec() with no argument matches {}
  const Json& expected = entry.at("expected_match");
  const auto result = run(*pattern, inputs);
  if (expected == "error") return diff + (result ? "matched without an error; " : "");
  if (!result) return diff + "exec failed: " + result.error().message;
  if (expected.is_null()) return diff + (result->has_value() ? "matched, expected no match; " : "");
  if (!result->has_value()) return diff + "no match; ";
  if (expected.contains("inputs") && expected.at("inputs") != inputs) diff += "inputs differ; ";
  const Json empty = Json::array();
  const Json& exactlyEmpty = entry.contains("exactly_empty_components") ? entry.at("exactly_empty_components") : empty;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string name(kUrlComponentNames[i]);
    Json want;
    if (expected.contains(name)) {
      want = expected.at(name);
    } else {
      want = {{"input", ""}, {"groups", Json::object()}};
      if (std::find(exactlyEmpty.begin(), exactlyEmpty.end(), name) == exactlyEmpty.end()) want["groups"]["0"] = "";
    }
    const UrlPatternComponentResult& r = (**result)[static_cast<UrlComponent>(i)];
    Json got = {{"input", r.input}, {"groups", Json::object()}};
    for (const auto& [group, value] : r.groups) got["groups"][group] = value ? Json(*value) : Json();
    if (got != want) diff += name + " result " + got.dump() + " want " + want.dump() + "; ";
  }
  return diff;
}

TEST(UrlPatternConformance, UrlPatternTestData) {
  QUARVEL_NEEDS_CONFORMANCE("urlpattern");
  if (!unicode::libraryAvailable()) GTEST_SKIP() << "URL patterns need the system's Unicode library (icu.dll)";
  const auto data = parseJson(testing::replaceLoneSurrogateEscapes(testing::readConformanceFile("urlpattern/urlpatterntestdata.json")));
  ASSERT_TRUE(data.ok()) << data.error().message;
  std::size_t total = 0, passed = 0;
  for (const Json& entry : *data) {
    ++total;
    const std::string key = entry.dump();
    const std::string diff = runEntry(entry);
    const bool expected = kExpectedFailures.count(key) != 0;
    if (diff.empty()) {
      ++passed;
      EXPECT_FALSE(expected) << "listed as failing but passes: " << key;
    } else {
      EXPECT_TRUE(expected) << key << "\n  " << diff;
    }
  }
  testing::reportConformance("urlpattern", passed, total);
  EXPECT_EQ(total, 369u);
}

}  // namespace
}  // namespace quarvel
