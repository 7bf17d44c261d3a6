/*
 * Builds a dictionary over the caller's texts, serializes it once into a SecretBytes, and returns
 * a second variant that reads straight from that buffer.
 */
#include "webview/gtk/page_arguments.h"

#include "common/secret.h"

namespace tarnwick::webview {

GVariant* page_arguments(std::initializer_list<std::pair<const char*, std::string_view>> texts) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // The texts are referred to, not copied, until the whole is stored below.
  for (const auto& [key, text] : texts) {
    // The size counts the NUL that ends a serialized string: "abc" goes in as 4 bytes.
    g_variant_builder_add(
        &builder, "{sv}", key,
        g_variant_new_from_data(G_VARIANT_TYPE_STRING, text.data(), text.size() + 1, TRUE, nullptr, nullptr));
  }
  GVariant* tree = g_variant_ref_sink(g_variant_builder_end(&builder));
  auto* stored = new SecretBytes(g_variant_get_size(tree));
  g_variant_store(tree, stored->data());
  // The texts must stay alive up to here; the result reads only the stored bytes.
  g_variant_unref(tree);
  return g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE("a{sv}"), stored->data(), stored->size(), TRUE,
      +[](gpointer data) { delete static_cast<SecretBytes*>(data); }, stored));
}

}  // namespace tarnwick::webview
