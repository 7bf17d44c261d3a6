// A page function's arguments keep the texts they carry in wiping memory while WebKit reads
// them, and let go of it with their last reference.
#include "webview/gtk/page_arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/allocation_watch.h"

namespace tarnwick::webview {
namespace {

const std::string kOriginal = "password=hunter2hunter2, and the rest of the original text";

std::span<const std::uint8_t> needle() {
  const std::string_view tail = std::string_view(kOriginal).substr(kOriginal.size() - 24);
  return {reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()};
}

// Reads the arguments as WebKit does, without copying a text out: whether every key came with
// its text.
bool read_as_webkit_does(GVariant* args, const std::map<std::string, std::string>& expected) {
  std::size_t matched = 0;
  GVariantIter iter;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, args);
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    const auto found = expected.find(key);
    if (found != expected.end() && found->second == g_variant_get_string(value, nullptr)) ++matched;
  }
  return matched == expected.size();
}

TEST(PageArguments, LeaveNoUnwipedCopyOfTheirTextsAndAreNotFloating) {
  const std::map<std::string, std::string> expected = {{"i", "c0ffee-7"}, {"r", kOriginal}};
  {
    // The watch sees the copy that reading flattens a tree of values into.
    testing::FreedContentWatch watch(needle());
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "i", g_variant_new_string("c0ffee-7"));
    g_variant_builder_add(&builder, "{sv}", "r", g_variant_new_string(kOriginal.c_str()));
    GVariant* tree = g_variant_ref_sink(g_variant_builder_end(&builder));
    ASSERT_TRUE(read_as_webkit_does(tree, expected));
    g_variant_unref(tree);
    ASSERT_TRUE(watch.seen());
  }
  testing::FreedContentWatch watch(needle());
  GVariant* args = page_arguments({{"i", "c0ffee-7"}, {"r", kOriginal}});
  EXPECT_FALSE(g_variant_is_floating(args));
  EXPECT_TRUE(read_as_webkit_does(args, expected));
  g_variant_unref(args);
  EXPECT_FALSE(watch.seen());
}

}  // namespace
}  // namespace tarnwick::webview
