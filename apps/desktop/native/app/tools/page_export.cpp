// Writes the page exactly as the application serves it: every embedded asset, inflated, under its
// key, and the content security policy of the application context in "content-security-policy".
// The browser tests serve this folder with that header, so they test the real page and policy.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/context/app_context.h"

namespace {

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const auto context = tarnwick::desktop::app_context();
  for (const auto& asset : context.assets.all()) {
    auto bytes = tarnwick::webview::inflate(asset);
    if (!bytes.ok()) {
      std::fprintf(stderr, "Could not inflate %.*s: %s\n", static_cast<int>(asset.key.size()),
                   asset.key.data(), bytes.error().message.c_str());
      return 1;
    }
    // Keys are rooted ("/index.html"); none climbs out of the folder.
    const std::string key(asset.key);
    if (key.empty() || key.front() != '/' || key.find("..") != std::string::npos ||
        !write_file(root / key.substr(1), *bytes)) {
      std::fprintf(stderr, "Could not write %s\n", key.c_str());
      return 1;
    }
  }
  if (!write_file(root / "content-security-policy", context.content_security_policy)) {
    std::fprintf(stderr, "Could not write the content security policy\n");
    return 1;
  }
  return 0;
}
