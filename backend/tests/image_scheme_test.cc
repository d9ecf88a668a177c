#include "app/image_scheme.h"

#include <gtest/gtest.h>

#include "fake_provider.h"

namespace quillory::app {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string body_text(const SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

class ImageSchemeTest : public ::testing::Test {
 protected:
  // The state of a vault at `vault_path` served by `provider`.
  static ImageSchemeState state_of(std::string vault_path, storage::ProviderHandle provider) {
    return {[vault_path] { return std::expected<std::string, std::string>(vault_path); },
            [provider] { return std::expected<storage::ProviderHandle, std::string>(provider); }};
  }

  test::TempBlobStore blobs_;
  storage::BlobStore* store_ = &blobs_.store.value();
};

TEST_F(ImageSchemeTest, RefusedPathsAnswerPlainText) {
  auto provider = std::make_shared<test::FakeProvider>("filesystem", nullptr);
  provider->put_file("/v/a/b.png", "png");
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"", "missing path"},
      {"/", "missing path"},
      {"///", "missing path"},
      {"/a/%2E%2E/b.png", "invalid path"},
      {"/a/%2e%2e/b.png", "invalid path"},
      {"/a/..%5Cb.png", "invalid path"},
      {"/..%5C..%5Cx.png", "invalid path"},
      {"/a/../b.png", "invalid path"},
      {"/a/b.jpg", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const SchemeResponse r = serve_image_request(c.path, state_of("/v", provider));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(body_text(r), c.message);
  }
}

TEST_F(ImageSchemeTest, BlobHitInADatabaseVault) {
  ASSERT_TRUE(store_->write_blob("0123456789", std::vector<uint8_t>{'G', 'I', 'F'}, "image/gif"));
  auto provider = std::make_shared<test::FakeProvider>("libsql", store_);
  const SchemeResponse r =
      serve_image_request("/_images/2024-01-01/0123456789.png", state_of("/v", provider));
  EXPECT_EQ(r.status, 200);
  // The type stored with the blob wins over the extension.
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "image/gif"},
                                {"Cache-Control", "private, max-age=31536000, immutable"},
                                {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_EQ(body_text(r), "GIF");
  EXPECT_EQ(provider->calls(), std::vector<std::string>{"read_blob 0123456789"});
}

TEST_F(ImageSchemeTest, FileReadsAndTheirContentTypes) {
  const struct {
    const char* backend;
    const char* vault_path;
    const char* request;
    const char* file_path;  // where the provider holds the file
    const char* content_type;
    bool blob_looked_up;
  } cases[] = {
      // No blob under the hash: the file row at the same path, typed by extension.
      {"libsql", "/v", "/_images/2024-01-01/0123456789.PNG", "/v/_images/2024-01-01/0123456789.PNG",
       "image/png", true},
      {"filesystem", "/v", "/_images/2024-01-01/0123456789.png",
       "/v/_images/2024-01-01/0123456789.png", "image/png", false},
      // The query is not part of the path; segments are decoded once.
      {"filesystem", "/v", "/a/b.jpg?x=1", "/v/a/b.jpg", "image/jpeg", false},
      {"filesystem", "/v", "/my%20notes/%2541.md", "/v/my notes/%41.md", "text/plain", false},
      {"filesystem", "/v", "/bad%FF.txt", "/v/bad\xEF\xBF\xBD.txt", "text/plain", false},
      {"filesystem", "/v", "/a/./b%", "/v/a/./b%", "application/octet-stream", false},
      // Back-slashes and trailing separators of the vault path are normalised.
      {"filesystem", "C:\\vault\\", "/x.webp", "C:/vault/x.webp", "image/webp", false},
      {"filesystem", "/v//", "//x.svg", "/v/x.svg", "image/svg+xml", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto provider = std::make_shared<test::FakeProvider>(
        c.backend, std::string(c.backend) == "libsql" ? store_ : nullptr);
    provider->put_file(c.file_path, "data");
    const SchemeResponse r = serve_image_request(c.request, state_of(c.vault_path, provider));
    ASSERT_EQ(r.status, 200) << body_text(r);
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.content_type}));
    EXPECT_EQ(body_text(r), "data");
    const auto calls = provider->calls();
    EXPECT_EQ(!calls.empty() && calls.front().starts_with("read_blob "), c.blob_looked_up);
  }

  auto provider = std::make_shared<test::FakeProvider>("filesystem", nullptr);
  provider->put_file("/v/empty.png", "");
  const SchemeResponse empty = serve_image_request("/empty.png", state_of("/v", provider));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.headers.size(), 3u);
  EXPECT_TRUE(empty.body.empty());
}

TEST_F(ImageSchemeTest, UnusableStateAndHeaderValues) {
  auto provider = std::make_shared<test::FakeProvider>("libsql", store_);
  ImageSchemeState poisoned_db = state_of("/v", provider);
  poisoned_db.vault_path = [] {
    return std::expected<std::string, std::string>(std::unexpect, "db state poisoned");
  };
  ImageSchemeState poisoned_storage = state_of("/v", provider);
  poisoned_storage.provider = [] {
    return std::expected<storage::ProviderHandle, std::string>(std::unexpect, "storage poisoned");
  };
  EXPECT_EQ(body_text(serve_image_request("/a.png", poisoned_db)), "db state poisoned");
  EXPECT_EQ(body_text(serve_image_request("/a.png", poisoned_storage)), "storage poisoned");
  // The path is judged before the state is looked at.
  EXPECT_EQ(body_text(serve_image_request("/", poisoned_db)), "missing path");

  // A stored type that cannot be a header value gives an empty answer, never a split header.
  ASSERT_TRUE(
      store_->write_blob("abcdef0123", std::vector<uint8_t>{1, 2}, "image/png\r\nSet-Cookie: a=b"));
  const SchemeResponse r = serve_image_request("/x-abcdef0123.png", state_of("/v", provider));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_TRUE(r.body.empty());
}

}  // namespace
}  // namespace quillory::app
