// The arguments of a page function, as WebKit takes them: an a{sv} of texts.
#pragma once

#include <glib.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace tarnwick::webview {

// Each text must be followed by a NUL, as a C string's is. The result is not floating and holds
// its serialized form in a wiping buffer that the last g_variant_unref releases: WebKit takes the
// arguments without sinking them, and an a{sv} left as a tree of values is flattened by its first
// reader into a GLib block that nothing wipes.
GVariant* page_arguments(std::initializer_list<std::pair<const char*, std::string_view>> texts);

}  // namespace tarnwick::webview
