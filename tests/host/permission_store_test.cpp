/*
 * Checks how permission decisions are stored and how a page's requests are gathered into prompts.
 * The store cases run through the file format: decisions are remembered, written out with text(),
 * read back and looked up by origin and question, and a table of malformed files fixes the message
 * each is refused with. The prompt case feeds numbered requests to a PermissionPrompts queue
 * beside a store. A request is settled from the store or waits in the queue, and an answer is
 * written to the store and returns the numbers it settles. Its steps build on each other, so
 * moving one changes what the later ones see.
 */
#include "host/permission_store.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

const PermissionQuestion kNotifications{PermissionKind::Notifications, ""};
const PermissionQuestion kCamera{PermissionKind::Camera, ""};

TEST(PermissionStore, WhatItWritesItReadsBackAndLooksUpByOriginAndKind) {
  PermissionStore store;
  // remember() tells whether the store changed: true for a new or different decision, false for
  // one it already holds.
  EXPECT_TRUE(store.remember("https://a.example", kNotifications, PermissionDecision::Allow));
  EXPECT_TRUE(store.remember("https://b.example:8443", kNotifications, PermissionDecision::Block));
  // The detail is part of the question, so one origin can hold Allow for notifications and Block
  // for this key system side by side.
  EXPECT_TRUE(store.remember("https://a.example", {PermissionKind::ProtectedMedia, "org.w3.clearkey"},
                             PermissionDecision::Block));
  EXPECT_FALSE(store.remember("https://a.example", kNotifications, PermissionDecision::Allow));  // nothing new
  // The lookups below run on the reread copy, so they fail if either writing or reading loses
  // something.
  auto again = PermissionStore::read(store.text());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->text(), store.text());
  EXPECT_EQ(again->find("https://a.example", kNotifications), PermissionDecision::Allow);
  EXPECT_EQ(again->find("https://b.example:8443", kNotifications), PermissionDecision::Block);
  EXPECT_EQ(again->find("https://a.example", {PermissionKind::ProtectedMedia, "org.w3.clearkey"}),
            PermissionDecision::Block);
  // Another kind, another detail, another port or scheme is another question.
  EXPECT_EQ(again->find("https://a.example", kCamera), std::nullopt);
  EXPECT_EQ(again->find("https://a.example", {PermissionKind::ProtectedMedia, "com.widevine.alpha"}), std::nullopt);
  EXPECT_EQ(again->find("https://b.example", kNotifications), std::nullopt);
  EXPECT_EQ(again->find("http://a.example", kNotifications), std::nullopt);
  // Both the question and the decision filter the list: a.example also has a Block, but for
  // protected media, so it is missing from the blocked list below.
  EXPECT_EQ(again->origins(kNotifications, PermissionDecision::Allow), std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(again->origins(kNotifications, PermissionDecision::Block),
            std::vector<std::string>{"https://b.example:8443"});
  // A changed mind is a change.
  EXPECT_TRUE(again->remember("https://a.example", kNotifications, PermissionDecision::Block));
  EXPECT_EQ(again->find("https://a.example", kNotifications), PermissionDecision::Block);
  // A store without decisions must also write a file that the strict reader accepts.
  EXPECT_TRUE(PermissionStore::read(PermissionStore{}.text()));
}

// One bad entry refuses the whole file instead of being skipped: in the case of the repeated
// camera decision, the valid first entry does not save it.
TEST(PermissionStore, ReadsStrictly) {
  // The arguments are pasted in unescaped, so they must not contain quotes or backslashes.
  const auto entry = [](std::string origin, std::string permission, std::string decision) {
    return "{\"version\": 1, \"decisions\": [{\"origin\": \"" + origin + "\", \"permission\": \"" + permission +
           "\", \"decision\": \"" + decision + "\"}]}";
  };
  // Shows that the template itself is valid, so a case built with it fails because of the one
  // field it changes.
  ASSERT_TRUE(PermissionStore::read(entry("https://a.example", "notifications", "allow")));
  // Each pair is a file's text and the start of its expected error. Decisions are counted from 0.
  // The last text is one byte over the limit and all spaces, so getting the size message instead
  // of a parse error shows that the size is checked before parsing.
  const std::pair<std::string, std::string> cases[] = {
      {"", "parse error at line 1"},
      {"{\"version\": 1, \"decisions\": [", "parse error at line 1"},
      {"[]", "the file is not an object"},
      {"{\"version\": 2, \"decisions\": []}", "the file's version is not 1"},
      {"{\"version\": 1.5, \"decisions\": []}", "the file's version is not 1"},
      {"{\"version\": \"1\", \"decisions\": []}", "the file's version is not 1"},
      {"{\"decisions\": []}", "the file lacks `version`"},
      {"{\"version\": 1, \"decisions\": [], \"extra\": 0}", "the file has an unknown member `extra`"},
      {"{\"version\": 1, \"decisions\": {}}", "`decisions` is not an array"},
      {"{\"version\": 1, \"version\": 1, \"decisions\": []}", "duplicate member `version`"},
      {"{\"version\": 1, \"decisions\": [7]}", "decision 0 is not an object"},
      {"{\"version\": 1, \"decisions\": [{\"origin\": \"https://a.example\", \"decision\": \"allow\"}]}",
       "decision 0 lacks `permission`"},
      {entry("https://a.example", "notifications", "maybe"), "decision 0: the decision `maybe` is neither allow nor block"},
      {entry("https://a.example/", "notifications", "allow"), "decision 0: `https://a.example/` is not an origin"},
      {entry("HTTPS://A.example", "notifications", "allow"), "decision 0: `HTTPS://A.example` is not an origin"},
      {entry("null", "notifications", "allow"), "decision 0: `null` is not an origin"},
      {entry("https://a.example", "telepathy", "allow"), "decision 0: unknown permission `telepathy`"},
      {entry("https://a.example", "notifications:x", "allow"), "decision 0: the permission `notifications:x` has no detail"},
      {entry("https://a.example", "protected-media", "allow"),
       "decision 0: the permission `protected-media` lacks a valid detail"},
      {entry("https://a.example", "other:a b", "allow"), "decision 0: the permission `other:a b` lacks a valid detail"},
      {"{\"version\": 1, \"decisions\": [{\"origin\": 1, \"permission\": \"camera\", \"decision\": \"allow\"}]}",
       "decision 0 has a member that is not a string"},
      {"{\"version\": 1, \"decisions\": [{\"origin\": \"https://a.example\", \"permission\": \"camera\", \"decision\": "
       "\"allow\"}, {\"origin\": \"https://a.example\", \"permission\": \"camera\", \"decision\": \"block\"}]}",
       "decision 1 repeats an earlier one's origin and permission"},
      {std::string(kPermissionFileLimit + 1, ' '), "the file is larger than 1 MiB"},
  };
  for (const auto& [text, error] : cases) {
    auto store = PermissionStore::read(text);
    ASSERT_FALSE(store) << text.substr(0, 200);
    EXPECT_EQ(store.error().message.substr(0, error.size()), error) << text.substr(0, 200);
  }
}

TEST(PermissionStore, OriginsOfPages) {
  EXPECT_EQ(permissionOrigin("https://a.example/inbox?x#y"), "https://a.example");
  // The host is lowercased and the scheme's default port dropped, so different spellings of one
  // site lead to the same stored decision.
  EXPECT_EQ(permissionOrigin("https://A.EXAMPLE:443/"), "https://a.example");
  EXPECT_EQ(permissionOrigin("http://127.0.0.1:8080/start"), "http://127.0.0.1:8080");
  EXPECT_EQ(permissionOrigin("shell://localhost/index.html"), std::nullopt);  // not a web origin: opaque
  EXPECT_EQ(permissionOrigin("data:text/html,hi"), std::nullopt);
  EXPECT_EQ(permissionOrigin("about:blank"), std::nullopt);
  EXPECT_EQ(permissionOrigin("no address"), std::nullopt);
  EXPECT_EQ(PermissionQuestion(kNotifications).wants(), "wants to show notifications");
  EXPECT_EQ(PermissionQuestion({PermissionKind::StorageAccess, "b.example"}).wants(),
            "wants to let b.example use its cookies here");
}

// A page that asks again and again gets one prompt; the answer reaches every one of its asks and is kept.
TEST(PermissionPrompts, OnePromptAtATimeJoinedByRepeatsAndBounded) {
  PermissionStore store;
  PermissionPrompts prompts;
  using A = PermissionPrompts::Answer;
  const std::string a = "https://a.example";
  // Ask means this request brings up the prompt; Wait means it joined a question or queued behind
  // one. The first argument is the number by which answer() and pageMoved() later hand the request
  // back.
  EXPECT_EQ(prompts.request(1, a, kNotifications, store), A::Ask);
  EXPECT_EQ(prompts.request(2, a, kNotifications, store), A::Wait);
  EXPECT_EQ(prompts.request(3, a, kCamera, store), A::Wait);
  EXPECT_EQ(prompts.request(4, a, kNotifications, store), A::Wait);
  // The same kind with another detail takes a place of its own: notifications, camera, x1 and x2
  // make four.
  EXPECT_EQ(prompts.request(5, a, {PermissionKind::Other, "x1"}, store), A::Wait);
  EXPECT_EQ(prompts.request(6, a, {PermissionKind::Other, "x2"}, store), A::Wait);
  // Four different questions wait: a fifth is refused unasked, a repeat of one still joins it.
  EXPECT_EQ(prompts.request(7, a, {PermissionKind::Other, "x3"}, store), A::Refuse);
  EXPECT_EQ(prompts.request(8, a, kCamera, store), A::Wait);
  ASSERT_NE(prompts.shown(), nullptr);
  EXPECT_EQ(prompts.shown()->question, kNotifications);
  bool changed = false;
  // The answer settles the shown question for all who asked it, in the order they asked. Request 3
  // wanted the camera, so it stays queued.
  EXPECT_EQ(prompts.answer(PermissionDecision::Allow, store, changed), (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_TRUE(changed);
  EXPECT_EQ(store.find(a, kNotifications), PermissionDecision::Allow);
  // The store is consulted before the queue, so this is answered at once although camera, x1 and
  // x2 still wait.
  EXPECT_EQ(prompts.request(9, a, kNotifications, store), A::Allow);  // asked no more
  ASSERT_NE(prompts.shown(), nullptr);
  EXPECT_EQ(prompts.shown()->question, kCamera);
  EXPECT_EQ(prompts.answer(PermissionDecision::Block, store, changed), (std::vector<std::uint64_t>{3, 8}));
  EXPECT_EQ(prompts.request(10, a, kCamera, store), A::Block);
  // The page moves on to another site: what it asked waits no more and nothing of it is kept.
  EXPECT_EQ(prompts.pageMoved(std::string("https://b.example")), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(prompts.shown(), nullptr);
  // Requests dropped by a move are not recorded as blocked, so the site can ask again later.
  EXPECT_EQ(store.origins({PermissionKind::Other, "x1"}, PermissionDecision::Block), std::vector<std::string>{});
  // With no prompt shown, an answer settles nothing.
  EXPECT_EQ(prompts.answer(PermissionDecision::Allow, store, changed), std::vector<std::uint64_t>{});
  // A move within the site keeps its prompts.
  EXPECT_EQ(prompts.request(11, "https://b.example", kCamera, store), A::Ask);
  EXPECT_EQ(prompts.pageMoved(std::string("https://b.example")), std::vector<std::uint64_t>{});
  // A page without a web origin counts as another site, so the waiting request is dropped.
  EXPECT_EQ(prompts.pageMoved(std::nullopt), std::vector<std::uint64_t>{11});
}

}  // namespace
}  // namespace quarvel
