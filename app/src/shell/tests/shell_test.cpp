/*
 * Tests of the shell's window-free pieces, each fed fixed inputs and compared with exact output or
 * exact error text: the embedded front-end assets and their Brotli decoding, the checks on the
 * asset table, the per-load style nonce and content policy, navigation filtering, dialog options
 * and answers, dropped paths, and the store that hands long replies to the page in numbered parts
 * under a random token. The store tests rely on its rules: each part can be taken once and in any
 * order, a reply is dropped once all its parts are taken, and clear() drops everything.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app_context.h"
#include "app_window.h"
#include "dialogs.h"
#include "embedded_assets.h"
#include "kept_replies.h"
#include "own_page.h"
#include "page_events.h"
#include "page_policy.h"

namespace vandrel::app {
namespace {

TEST(EmbeddedAssets, ServeTheBuiltFrontEndDecompressed) {
  const auto table = embedded_assets();
  // A build without the front end has an empty table; the test then skips instead of failing.
  if (table.empty()) GTEST_SKIP() << "the front end was not built into this build";
  const EmbeddedAsset* page = find_asset(table, "/index.html");
  ASSERT_NE(page, nullptr);
  const auto html = decompress_asset(*page);
  ASSERT_TRUE(html) << html.error();
  // The decoded page must be exactly as long as the size field recorded beside its compressed
  // bytes.
  EXPECT_EQ(html->size(), page->size);
  // The placeholder must be in the stored page, or page_with_nonce would have nothing to replace
  // on each load.
  EXPECT_NE(html->find(kStyleNoncePlaceholder), std::string::npos);
  EXPECT_LT(page->compressed.size(), page->size);
  // Every file the page names is in the table and decompresses whole.
  for (const EmbeddedAsset& asset : table) {
    SCOPED_TRACE(std::string(asset.path));
    const auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), asset.size);
    if (asset.path != "/index.html") {
      // Each asset other than the page must have its path written somewhere in the page's text, so
      // the table holds no file the page never names.
      EXPECT_NE(html->find(std::string(asset.path)), std::string::npos);
    }
  }
  // The real table must also pass build_app_context, which checks the order and the presence of
  // the page.
  EXPECT_TRUE(build_app_context(table));
}

TEST(EmbeddedAssets, LookupIsExact) {
  static constexpr unsigned char kEmpty[] = {0x06};  // Brotli's empty stream
  const EmbeddedAsset table[] = {{"/a.js", kEmpty, 0}, {"/index.html", kEmpty, 0}};
  EXPECT_EQ(find_asset(table, "/a.js"), &table[0]);
  EXPECT_EQ(find_asset(table, "/index.html"), &table[1]);
  // Lookup compares the whole path byte for byte: no case folding, trimming, query stripping,
  // added slash, prefix match or dot-dot resolution.
  for (const char* path : {"", "/", "/A.js", "/a.js ", "/a.js?x", "a.js", "/index.htm", "/../index.html", "/z"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_asset(table, path), nullptr);
  }
}

TEST(EmbeddedAssets, RejectsDamagedStreams) {
  static constexpr unsigned char kHello[] = {0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};  // "hello"
  // kCut is the first five bytes of kHello, so the stream ends early.
  static constexpr unsigned char kCut[] = {0x0b, 0x02, 0x80, 0x68, 0x65};
  struct Case {
    const char* name;
    EmbeddedAsset asset;
    std::string error;
  };
  // The same whole stream is checked against recorded sizes 5, 4 and 6. The mismatch messages
  // report the 5 bytes actually decoded, so the size is compared after decoding.
  const Case cases[] = {
      {"whole", {"/h", kHello, 5}, ""},
      {"cut", {"/h", kCut, 5}, "embedded asset /h is not a whole Brotli stream"},
      {"longer than recorded", {"/h", kHello, 4}, "embedded asset /h holds 5 bytes, expected 4"},
      {"shorter than recorded", {"/h", kHello, 6}, "embedded asset /h holds 5 bytes, expected 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = decompress_asset(c.asset);
    // An empty expected error marks the case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(*bytes, "hello");
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error(), c.error);
    }
  }
}

TEST(AppContext, NeedsTheSortedTableWithThePage) {
  static constexpr unsigned char kEmpty[] = {0x06};
  // "/a.js" sorts before "/index.html" because 'a' is below 'i'. The message names "/a.js", the
  // first entry smaller than the one before it.
  const EmbeddedAsset unsorted[] = {{"/index.html", kEmpty, 0}, {"/a.js", kEmpty, 0}};
  const EmbeddedAsset no_page[] = {{"/a.js", kEmpty, 0}};
  EXPECT_EQ(build_app_context(unsorted).error(), "the asset table is not sorted at /a.js");
  // A correctly sorted table that lacks the page gets its own message.
  EXPECT_EQ(build_app_context(no_page).error(), "the front end is not built into this executable (no /index.html)");
}

TEST(PagePolicy, EachLoadGetsAFreshNonceInPageAndPolicy) {
  std::set<std::string> seen;
  // Sixteen random bytes form six Base64 groups (16 / 3 rounded up), giving 6 × 4 = 24 characters
  // with padding. Eight draws must all differ.
  for (int i = 0; i < 8; ++i) {
    const auto nonce = make_nonce();
    ASSERT_TRUE(nonce) << nonce.error();
    EXPECT_EQ(nonce->size(), 24u);  // 16 bytes in Base64
    EXPECT_TRUE(seen.insert(*nonce).second) << "nonce repeated";
  }
  // This nonce uses '+', '/' and '=', which must reach the policy and the page unescaped.
  const std::string nonce = "AbC+/123=";
  // The nonce goes only into style-src, beside 'unsafe-inline'. connect-src also allows the ipc:
  // scheme.
  EXPECT_EQ(policy_with_style_nonce(nonce),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-AbC+/123='; "
            "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc:");
  // Every occurrence of the placeholder is replaced, including one outside a style attribute.
  EXPECT_EQ(page_with_nonce("<style nonce=\"__VANDREL_STYLE_NONCE__\">a</style><b>__VANDREL_STYLE_NONCE__</b>", nonce),
            "<style nonce=\"AbC+/123=\">a</style><b>AbC+/123=</b>");
  EXPECT_EQ(page_with_nonce("no placeholder", nonce), "no placeholder");
}

TEST(Navigation, OnlyTheOwnPageLoads) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  // Only the app's scheme with host exactly "localhost", no port and no user part is let through.
  // Look-alike hosts, other schemes, pseudo-URIs and the empty text are refused.
  const Case cases[] = {
      {"vandrel://localhost/index.html", true},
      {"vandrel://localhost/assets/index-x.js", true},
      {"vandrel://localhost.evil/index.html", false},
      {"vandrel://localhost:80/index.html", false},
      {"vandrel://user@localhost/index.html", false},
      {"vandrel://other/index.html", false},
      {"https://localhost/index.html", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(may_navigate(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, c.uri), c.allowed);
    // Requests to open a new window are refused for every URI, the page's own included.
    EXPECT_FALSE(may_navigate(WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, c.uri));
  }
  // A navigation with no URI at all is refused.
  EXPECT_FALSE(may_navigate(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, nullptr));
}

TEST(Dialogs, DecodesThePagesOptions) {
  // The open call yields save == false, and the flags and filters are read as given.
  const auto open = decode_dialog_request(
      kOpenDialogCall,
      R"({"multiple":true,"directory":false,"filters":[{"name":"Images","extensions":["dmg","img"]}]})");
  ASSERT_TRUE(open) << open.error();
  EXPECT_FALSE(open->save);
  EXPECT_TRUE(open->multiple);
  EXPECT_FALSE(open->directory);
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].name, "Images");
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"dmg", "img"}));

  // The save call sets save and keeps defaultPath. An empty filter list is accepted.
  const auto save = decode_dialog_request(kSaveDialogCall, R"({"defaultPath":"/tmp/disk.img","filters":[]})");
  ASSERT_TRUE(save) << save.error();
  EXPECT_TRUE(save->save);
  EXPECT_EQ(save->default_path, "/tmp/disk.img");

  // Each message is prefixed with the call's name. A filter whose extensions hold a number gets
  // the same message as filters that are not a list.
  const std::pair<const char*, std::string> bad[] = {
      {"[]", "invalid options for shell:open_dialog: expected an object"},
      {R"({"multiple":"yes"})", "invalid options for shell:open_dialog: \"multiple\" must be true or false"},
      {R"({"filters":{}})", "invalid options for shell:open_dialog: \"filters\" must be a list of {name, extensions}"},
      {R"({"filters":[{"name":"a","extensions":[1]}]})",
       "invalid options for shell:open_dialog: \"filters\" must be a list of {name, extensions}"},
  };
  for (const auto& [args, error] : bad) {
    SCOPED_TRACE(args);
    const auto request = decode_dialog_request(kOpenDialogCall, args);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), error);
  }
}

TEST(Dialogs, AnswersPathListOrNull) {
  DialogRequest one;
  DialogRequest many;
  many.multiple = true;
  // No chosen path answers JSON null in both modes. One path answers a bare JSON string with its
  // quotes escaped, and multiple mode answers an array.
  EXPECT_EQ(dialog_answer_json(one, {}), "null");
  EXPECT_EQ(dialog_answer_json(many, {}), "null");
  EXPECT_EQ(dialog_answer_json(one, {"/a \"b\".img"}), R"("/a \"b\".img")");
  EXPECT_EQ(dialog_answer_json(many, {"/a", "/b"}), R"(["/a","/b"])");
}

TEST(Drops, PathsReachThePageAsJson) {
  // Only file: URIs become paths, percent-decoded: %20 becomes a space, %22 a quote and %3C '<'.
  // Other schemes and text that is not a URI are dropped without error.
  EXPECT_EQ(paths_from_uri_list(
                {"file:///tmp/a%20b.dmg", "https://example.com/x", "file:///tmp/%22q%22%3C/script%3E", "not a uri"}),
            (std::vector<std::string>{"/tmp/a b.dmg", "/tmp/\"q\"</script>"}));
  const std::string detail = drop_detail_json({"/tmp/\"q\"</script>", "/tmp/\\x\n", std::string("/tmp/\xff")});
  // Quotes, backslashes and the newline are escaped, "</script>" is left as it is, and the stray
  // byte 0xff becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(detail, "{\"paths\":[\"/tmp/\\\"q\\\"</script>\",\"/tmp/\\\\x\\n\",\"/tmp/\xef\xbf\xbd\"]}");
  // Parsing the detail back must return the original path.
  EXPECT_EQ(nlohmann::json::parse(detail)["paths"][0], "/tmp/\"q\"</script>");
}

// Takes every part of the reply under `token`, in order, and joins them.
std::string take_all(KeptReplies& kept, const std::string& token, std::size_t parts) {
  std::string joined;
  for (std::size_t index = 0; index < parts; ++index) {
    const auto part = kept.take(token, index);
    // A failed take is recorded as a test failure, and the loop goes on so that the remaining
    // parts still get joined.
    EXPECT_TRUE(part) << index << ": " << part.error();
    if (part) joined += part->view();
  }
  return joined;
}

TEST(KeptReplies, EachPartIsGivenOnceAndTheReplyDroppedWhenAllAreTaken) {
  // The limit is 4 bytes per part. The first reply is 18 bytes (two quotes around 16 characters),
  // giving 5 parts. The second is 3 bytes, giving 1 part.
  KeptReplies kept(4);
  const auto first = kept.keep(std::string(R"("0123456789abcdef")"));
  const auto second = kept.keep(std::string(R"("x")"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->token.size(), 24u);  // 16 random bytes in Base64
  EXPECT_NE(first->token, second->token);
  EXPECT_EQ(first->parts, 5u);
  EXPECT_EQ(second->parts, 1u);
  // A JSON string is not an array, so it is cut as text.
  EXPECT_FALSE(first->items);

  // Parts can be taken out of order. Part 4 holds bytes 16 and 17: 'f' and the closing quote.
  const auto last = kept.take(first->token, 4);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->view(), "f\"");
  // A taken part is not handed out again, and an index past the end reports the part count.
  EXPECT_EQ(kept.take(first->token, 4).error(), "reply part 4 was already taken");
  EXPECT_EQ(kept.take(first->token, 5).error(), "reply part 5 does not exist: the reply has 5 parts");
  std::string joined;
  for (std::size_t index = 0; index < 4; ++index) joined += kept.take(first->token, index).value().view();
  EXPECT_EQ(joined + std::string(last->view()), R"("0123456789abcdef")");  // a taken part stays readable
  // Once all five parts are taken the first reply is dropped, leaving only the second.
  EXPECT_EQ(kept.size(), 1u);

  const std::string unknown =
      "the shell holds no reply under this token (unknown, already taken, or dropped when the page loaded again)";
  // The fully taken token, the empty token, and tokens shortened or lengthened by one character
  // all get the same refusal, so only an exact match of a held token succeeds.
  for (const std::string& token : {first->token, std::string(""), second->token.substr(1), second->token + "x"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(kept.take(token, 0).error(), unknown);
  }
  // A new page: whatever was kept for the old one is gone.
  kept.clear();
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(kept.take(second->token, 0).error(), unknown);
}

TEST(KeptReplies, TextPartsAreCutBetweenWholeUtf8Sequences) {
  // Two-, three- and four-byte sequences in a row, cut at every part size.
  const std::string text =
      "\"a\xc3\xa7"
      "b\xe2\x82\xac\xf0\x9f\x93\x81"
      "c\xc3\xa7\xe2\x82\xac\"";
  // The text is 19 bytes. Sizes run from 4, the longest UTF-8 sequence, up to one past the whole
  // text, where everything fits in one part.
  for (std::size_t size = 4; size <= text.size() + 1; ++size) {
    SCOPED_TRACE(size);
    KeptReplies kept(size);
    auto held = kept.keep(std::string(text));
    ASSERT_TRUE(held) << held.error();
    std::string joined;
    for (std::size_t index = 0; index < held->parts; ++index) {
      const auto part = kept.take(held->token, index);
      ASSERT_TRUE(part) << part.error();
      // Each part must be valid UTF-8 on its own and no longer than the limit.
      EXPECT_TRUE(g_utf8_validate(part->view().data(), static_cast<gssize>(part->length), nullptr)) << index;
      EXPECT_LE(part->length, size);
      joined += part->view();
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(kept.size(), 0u);
  }
  // Bytes that are not UTF-8 are cut where they fall, and nothing is lost.
  KeptReplies kept(4);
  const std::string bad(11, '\x80');
  const auto held = kept.keep(std::string(bad));
  ASSERT_TRUE(held);
  // Eleven 0x80 bytes with a limit of 4 give no sequence boundary to respect, so they are cut at
  // the limit: 4 + 4 + 3 bytes in 3 parts.
  EXPECT_EQ(held->parts, 3u);
  EXPECT_EQ(take_all(kept, held->token, held->parts), bad);
}

TEST(KeptReplies, AnArrayIsCutBetweenItsItems) {
  // Commas, brackets, quotes and backslashes inside texts and nested values are no cuts.
  const std::string array = R"([1,22,{"a":[4,5],"b":"x,]\"\\"},"],[{\\",[],[[6,7]],"\u00e7",8])";
  const nlohmann::json whole = nlohmann::json::parse(array);
  for (std::size_t size = 4; size <= array.size() + 1; ++size) {
    SCOPED_TRACE(size);
    KeptReplies kept(size);
    auto held = kept.keep(std::string(array));
    ASSERT_TRUE(held) << held.error();
    // A top-level array is cut between its items rather than as text.
    EXPECT_TRUE(held->items);
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t index = 0; index < held->parts; ++index) {
      const auto part = kept.take(held->token, index);
      ASSERT_TRUE(part) << part.error();
      // Each part is a comma-separated run of whole items, so wrapping it in brackets must parse.
      // Exceptions are off, so bad JSON yields a discarded value that fails the next check.
      const auto each = nlohmann::json::parse("[" + std::string(part->view()) + "]", nullptr, false);
      // Each part holds at least one item.
      ASSERT_TRUE(each.is_array() && !each.empty()) << part->view();
      items.insert(items.end(), each.begin(), each.end());
    }
    EXPECT_EQ(items, whole);
  }
  // Anything else is cut as text.
  for (const char* text :
       {R"({"a":[1,2]})", R"("[1,2]")", "[]", "[1,2]]", "[1,2],[3]", R"([1,"2])", "[[1,2]", " [1,2]"}) {
    SCOPED_TRACE(text);
    KeptReplies kept(1);
    const auto held = kept.keep(std::string(text));
    ASSERT_TRUE(held) << held.error();
    EXPECT_FALSE(held->items);
    EXPECT_EQ(take_all(kept, held->token, held->parts), text);
  }
}

TEST(KeptReplies, DecodesThePartCall) {
  const auto good = decode_part_request(R"({"token":"AbC+/1==","index":3})");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->token, "AbC+/1==");
  EXPECT_EQ(good->index, 3u);
  const std::string refused =
      R"(invalid arguments for shell:reply_part: expected a text "token" and an integer "index")";
  // Empty text, non-objects, missing fields, a non-text token, a negative, fractional or quoted
  // index, and broken JSON all share one message.
  for (const char* args :
       {"", "[]", "{}", R"({"token":"t"})", R"({"index":0})", R"({"token":1,"index":0})", R"({"token":"t","index":-1})",
        R"({"token":"t","index":1.5})", R"({"token":"t","index":"0"})", "{not json"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(decode_part_request(args).error(), refused);
  }
}

}  // namespace
}  // namespace vandrel::app
