/*
 * Pins down what app_context() returns, first as fixed settings and then as embedded page data.
 * Each test builds its own context, so they share no state. The second starts at /index.html,
 * inflates it, and follows the asset references found in its text back into the same table.
 */
#include "app/context/app_context.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tarnwick::desktop {
namespace {

TEST(AppContext, FixesIdentityMainWindowPolicyAndPermissions) {
  const webview::Context c = app_context();
  EXPECT_EQ(c.identifier, "app.tarnwick.desktop");
  EXPECT_EQ(c.product_name, "Tarnwick");
  EXPECT_EQ(c.version, "0.4.0");
  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'none'");
  // Vector equality also compares order, so reordering these labels fails the test.
  EXPECT_EQ(c.permitted_windows, (std::vector<std::string>{"main", "settings", "about", "updates"}));

  // Must be fatal: windows[0] below would be out of range on an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Tarnwick");
  EXPECT_EQ(w.inner_size, (webview::Size{960, 760}));
  ASSERT_TRUE(w.min_size.has_value());
  EXPECT_EQ(*w.min_size, (webview::Size{680, 540}));
  EXPECT_FALSE(w.max_size.has_value());
  EXPECT_FALSE(w.centered);
  EXPECT_TRUE(w.resizable && w.visible && w.focused && w.closable);
  EXPECT_TRUE(w.content_protected);
  EXPECT_TRUE(w.private_browsing);

  EXPECT_EQ(c.default_window_icon.width, 32u);
  EXPECT_EQ(c.default_window_icon.height, 32u);
  // Four bytes per pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
}

// The page as built and embedded: the HTML and every file it names are in the table, each
// inflating to its recorded size, and nothing is inlined that the policy would block.
TEST(AppContext, EmbedsTheBuiltPage) {
  const webview::Context c = app_context();
  const auto* index = c.assets.find("/index.html");
  ASSERT_NE(index, nullptr);
  auto html = webview::inflate(*index);
  ASSERT_TRUE(html.ok()) << html.error().message;
  EXPECT_EQ(html->size(), index->size);

  // Group 1 is the table key, leading slash included: src="/assets/a.js" yields /assets/a.js. The
  // backslash keeps the parenthesis and quote from ending the raw string early.
  const std::regex reference(R"((?:src|href)="(/assets/[^"]+)\")");
  int referenced = 0;
  for (std::sregex_iterator it(html->begin(), html->end(), reference), end; it != end; ++it) {
    const std::string key = (*it)[1];
    SCOPED_TRACE(key);
    const auto* asset = c.assets.find(key);
    ASSERT_NE(asset, nullptr);
    auto bytes = webview::inflate(*asset);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), asset->size);
    ++referenced;
  }
  // With no match the loop body never runs, so its checks would pass vacuously.
  EXPECT_GE(referenced, 1);
  EXPECT_EQ(html->find("<script>"), std::string::npos);
  // Compression may add at most 16 bytes: an asset of 100 bytes may occupy up to 116.
  for (const auto& a : c.assets.all()) EXPECT_LE(a.stored_size, a.size + 16) << a.key;
}

}  // namespace
}  // namespace tarnwick::desktop
