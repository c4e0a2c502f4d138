// The checks the test runtimes make on every call, as the WebView2 reference gives them (the pages are cited in
// com_kit.hpp and web_resource.hpp): the program's own calls never trip them, so they are driven here directly.
#define CINTERFACE
#define COBJMACROS
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime_kit/filters.hpp"
#include "runtime_kit/text.hpp"
#include "runtime_kit/web_resource.hpp"

namespace {

std::vector<std::string> traced;
void record(const std::string& line) { traced.push_back(line); }

}  // namespace

const runtime_kit::Hooks runtime_kit::hooks{.oneThread = true, .trace = record, .lacks = nullptr};

namespace runtime_kit {
namespace {

ICoreWebView2WebResourceRequestedEventArgs* newRequestEvent() {
  return as<ICoreWebView2WebResourceRequestedEventArgs>(
      makeRequestArgs(makeRequest("GET", "https://s.test/a", {{"Accept", "*/*"}}, "")));
}

// "Complete should only be run once for each deferral taken", and a response set after the event is over reaches
// no one: both answer E_UNEXPECTED.
TEST(RuntimeKit, ADeferralCompletesOnceAndALateResponseIsRefused) {
  ICoreWebView2WebResourceRequestedEventArgs* args = newRequestEvent();
  ICoreWebView2Deferral* deferral = nullptr;
  ASSERT_EQ(ICoreWebView2WebResourceRequestedEventArgs_GetDeferral(args, &deferral), S_OK);
  EXPECT_FALSE(endOfEvent(self<RequestArgs>(args)));  // the deferral holds the event open
  EXPECT_EQ(ICoreWebView2Deferral_Complete(deferral), S_OK);
  EXPECT_EQ(ICoreWebView2Deferral_Complete(deferral), E_UNEXPECTED);
  EXPECT_EQ(ICoreWebView2WebResourceRequestedEventArgs_put_Response(args, nullptr), E_UNEXPECTED);
  ICoreWebView2Deferral_Release(deferral);
  ICoreWebView2WebResourceRequestedEventArgs_Release(args);
}

// "After Close, all methods fail": objects made before closeEverything() answer ERROR_INVALID_STATE, later ones work.
TEST(RuntimeKit, ObjectsOfAClosedBrowserAnswerInvalidState) {
  ICoreWebView2WebResourceRequestedEventArgs* before = newRequestEvent();
  closeEverything();
  ICoreWebView2WebResourceRequestedEventArgs* after = newRequestEvent();
  ICoreWebView2WebResourceRequest* request = nullptr;
  EXPECT_EQ(ICoreWebView2WebResourceRequestedEventArgs_get_Request(before, &request),
            HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  ASSERT_EQ(ICoreWebView2WebResourceRequestedEventArgs_get_Request(after, &request), S_OK);
  LPWSTR uri = nullptr;
  ASSERT_EQ(ICoreWebView2WebResourceRequest_get_Uri(request, &uri), S_OK);
  EXPECT_STREQ(uri, L"https://s.test/a");
  CoTaskMemFree(uri);
  ICoreWebView2WebResourceRequest_Release(request);
  ICoreWebView2WebResourceRequestedEventArgs_Release(after);
  ICoreWebView2WebResourceRequestedEventArgs_Release(before);
}

// Objects belong to the thread that made them: a call from any other thread ends the run at once.
TEST(RuntimeKit, ACallFromAnotherThreadEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ICoreWebView2WebResourceRequestedEventArgs* args = newRequestEvent();
  EXPECT_EXIT(
      {
        std::thread([args] {
          ICoreWebView2WebResourceRequest* request = nullptr;
          ICoreWebView2WebResourceRequestedEventArgs_get_Request(args, &request);
        }).join();
      },
      ::testing::ExitedWithCode(kWrongThreadExit), "");
  ICoreWebView2WebResourceRequestedEventArgs_AddRef(args);  // on its own thread: no end
  EXPECT_EQ(ICoreWebView2WebResourceRequestedEventArgs_Release(args), 1u);
  ICoreWebView2WebResourceRequestedEventArgs_Release(args);
}

// The filter table of AddWebResourceRequestedFilter's reference (WebView2.idl), row by row, and the escapes it
// describes; the punycode rows are left out, as the kit does not convert host names.
TEST(RuntimeKit, FiltersMatchAsTheReferenceTableSays) {
  struct Case {
    const wchar_t* filter;
    const wchar_t* uri;
    bool match;
  };
  const Case cases[] = {
      {L"*", L"https://contoso.com/a/b/c", true},
      {L"*://contoso.com/*", L"https://contoso.com/a/b/c", true},
      {L"*://contoso.com/*", L"https://example.com/?https://contoso.com/", true},
      {L"example", L"https://contoso.com/example", false},
      {L"*example", L"https://contoso.com/example", true},
      {L"*example", L"https://contoso.com/path/?example", true},
      {L"*example", L"https://contoso.com/path/?query#example", false},
      {L"*example", L"https://example", false},
      {L"*example/", L"https://example", true},
      {L"http://ipc.*", L"HTTP://IPC.localhost/x", true},
      {L"http://ipc.?ocalhost/", L"http://ipc.localhost/", true},
      {L"http://ipc.\\?ocalhost/", L"http://ipc.localhost/", false},
      {L"http://ipc.\\*/", L"http://ipc.*", true},
      {L"http://ipc.\\*", L"http://ipc.localhost/", false},
      {L"", L"", false},
  };
  for (const Case& c : cases) {
    Filters filters;
    filters.add(c.filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EXPECT_EQ(filters.cover(c.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, {}), c.match)
        << runtime_text::narrow(c.filter) << " against " << runtime_text::narrow(c.uri);
  }
}

// The deprecated filter sees the main frame and its same-origin frames' documents only; the one with source kinds
// sees every frame, for the kinds of its mask, and refuses an empty mask; the context must be the request's.
TEST(RuntimeKit, FiltersSeeTheFramesAndSourcesTheirCallDocuments) {
  using K = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS;
  constexpr auto fetch = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
  constexpr K document = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  constexpr K service = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
  Filters old, wide, scripts, none;
  old.add(L"http://ipc.*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  wide.add(L"http://ipc.*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  scripts.add(L"http://ipc.*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, document);
  EXPECT_EQ(none.add(L"http://ipc.*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE),
            E_INVALIDARG);
  const wchar_t* uri = L"http://ipc.localhost/x";
  EXPECT_TRUE(old.cover(uri, fetch, {Frame::Main, document}));
  EXPECT_TRUE(old.cover(uri, fetch, {Frame::SameOrigin, document}));
  EXPECT_FALSE(old.cover(uri, fetch, {Frame::CrossOrigin, document}));
  EXPECT_FALSE(old.cover(uri, fetch, {Frame::Main, service}));
  EXPECT_TRUE(wide.cover(uri, fetch, {Frame::CrossOrigin, document}));
  EXPECT_TRUE(wide.cover(uri, fetch, {Frame::Main, service}));
  EXPECT_FALSE(scripts.cover(uri, fetch, {Frame::Main, document}));
  EXPECT_TRUE(scripts.cover(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, {Frame::CrossOrigin, document}));
  EXPECT_FALSE(scripts.cover(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, {Frame::Main, service}));
  EXPECT_FALSE(none.cover(uri, fetch, {}));
}

}  // namespace
}  // namespace runtime_kit
