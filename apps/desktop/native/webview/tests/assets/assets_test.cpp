/*
 * Checks the embedded asset table against the files it was made from, and checks how inflate() and
 * mime_type() treat odd input. The first test looks assets up by key and compares the inflated
 * bytes with the source on disk. The second packs its own Brotli stream, so that it can record
 * wrong sizes and damage the data at will.
 */
#include "webview/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "webview/tests/fixture_assets.h"

namespace tarnwick::webview {
namespace {

std::string read_fixture(const std::string& key) {
  // Binary mode and stream buffer iterators keep every byte, including whitespace and line
  // endings. A file that cannot be opened reads as an empty string. The key brings its own leading
  // slash, so the directory needs none at its end.
  std::ifstream file(std::string(TARNWICK_FIXTURE_DIR) + key, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryFixtureFileInflatesToItsSourceBytes) {
  AssetTable table(testing::fixture_assets());
  std::vector<std::string> keys;
  for (const auto& a : table.all()) keys.emplace_back(a.key);
  // Compared as an ordered list, so a missing, extra or reordered key fails as well.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/app.js", "/child.html", "/index.html", "/pixel.png", "/style.css"}));
  for (const auto& asset : table.all()) {
    SCOPED_TRACE(std::string(asset.key));
    auto bytes = inflate(asset);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(bytes->size(), asset.size);
    EXPECT_EQ(*bytes, read_fixture(std::string(asset.key)));
  }
  EXPECT_LT(table.find("/app.js")->stored_size, table.find("/app.js")->size);
  EXPECT_EQ(table.find("/nope.js"), nullptr);
  EXPECT_EQ(table.find("app.js"), nullptr);  // keys are exact, leading slash included
}

TEST(EmbeddedAssets, StreamsThatDoNotMatchTheRecordedSizeAreRefused) {
  const std::string text(1000, 'a');
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  // An in-out value for the encoder: the buffer's capacity going in, the number of bytes written
  // coming out, to which the buffer is then cut.
  std::size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    packed.data()));
  packed.resize(size);

  // The stream holds 1000 bytes, so recorded sizes of 999 and 1001 must both fail, and so must a
  // stream that lacks its last byte.
  EXPECT_TRUE(inflate({"/ok", packed.data(), packed.size(), 1000}).ok());
  EXPECT_FALSE(inflate({"/longer", packed.data(), packed.size(), 999}).ok());
  EXPECT_FALSE(inflate({"/shorter", packed.data(), packed.size(), 1001}).ok());
  EXPECT_FALSE(inflate({"/cut", packed.data(), packed.size() - 1, 1000}).ok());
  auto bad = packed;
  bad[bad.size() / 2] ^= 0xff;
  auto corrupted = inflate({"/bad", bad.data(), bad.size(), 1000});
  // Brotli streams carry no checksum, so a flipped byte may still decode to 1000 other bytes. The
  // test therefore accepts an error or a different text, but not the original one.
  EXPECT_TRUE(!corrupted.ok() || *corrupted != text);
}

TEST(EmbeddedAssets, MimeTypesFollowTheExtension) {
  // The extension is looked for in the last path segment: in "/dir.js/file" the dot belongs to the
  // directory, so the key gets the same fallback type as one without an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-L3B3leyp.js", "text/javascript"},
      {"/assets/index-D_ckJv01.css", "text/css"},
      {"/locales/en-US.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/x.exe", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(mime_type(key), type);
  }
}

}  // namespace
}  // namespace tarnwick::webview
