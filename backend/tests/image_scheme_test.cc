/*
 * Checks how serve_image_request turns a request path and an ImageSchemeState into a status,
 * headers and body. The state is three callbacks, for the lock, the vault path and the provider,
 * which tests replace one at a time to bring about a failure. The path is judged first; then a
 * blob or file is fetched through the provider, and its leading bytes decide whether it is served
 * and under which type. Refusals are 404 replies with a plain-text reason, and the provider's call
 * log shows how far a request got.
 */
#include "app/image_scheme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fake_provider.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "storage/picture_type.h"
#include "test_files.h"

namespace quillory::app {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first bytes of each kind of picture, enough for their kind to show.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF";
const std::string kGif = "GIF89a\x01\0\x01\0";
// The length is given because the literal holds NUL bytes; without it the string would end at the
// first one, after five bytes, and "WEBP" would be lost.
const std::string kWebp = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16);
const std::string kBmp = std::string("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0", 14);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

std::string body_text(const SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

// The full header list of a served picture. Tests compare it as a vector, so an added, missing or
// reordered header fails them; the type is the one part that varies.
Headers picture_headers(const char* type) {
  return {{"Content-Type", type},
          {"Cache-Control", "no-store"},
          {"Access-Control-Allow-Origin", "quillory://localhost"},
          {"X-Content-Type-Options", "nosniff"}};
}

// Supplies a blob store for the database-vault tests and a ready-made unlocked state. The
// folder-vault tests use the state and leave the store alone.
class ImageSchemeTest : public ::testing::Test {
 protected:
  // The state of an unlocked vault at `vault_path` served by `provider`.
  static ImageSchemeState state_of(std::string vault_path, storage::ProviderHandle provider) {
    // The order follows the fields: locked, vault path, provider. The lambdas capture by value, so
    // the state stays usable after the arguments are gone, and its copy of the handle keeps the
    // provider alive.
    return {[] { return false; },
            [vault_path] { return std::expected<std::string, std::string>(vault_path); },
            [provider] { return std::expected<storage::ProviderHandle, std::string>(provider); }};
  }

  test::TempBlobStore blobs_;
  storage::BlobStore* store_ = &blobs_.store.value();
};

TEST_F(ImageSchemeTest, RefusedPathsAnswerPlainText) {
  auto provider = std::make_shared<test::FakeProvider>("filesystem", nullptr);
  provider->put_file("/v/a/b.png", kPng);
  // Paths are judged after percent-decoding and with back-slashes as separators: "/a/..%5Cb.png"
  // becomes "/a/..\b.png", whose ".." segment is refused. Empty and "." segments do not hide the
  // folder name behind them. The last path passes these checks and misses because the provider
  // holds b.png, not b.jpg.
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
      // The vault's own folder, however it is spelt.
      {"/.quillory/settings.json", "forbidden path"},
      {"//.quillory/blobs/0123456789.png", "forbidden path"},
      {"/./.quillory/quillory.db", "forbidden path"},
      {"/%2Equillory/settings.json", "forbidden path"},
      {"/.quillory%5Csettings.json", "forbidden path"},
      {"/a/b.jpg", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const SchemeResponse r = serve_image_request(c.path, state_of("/v", provider));
    EXPECT_EQ(r.status, 404);
    // A refusal has this one header and none of those sent with a picture.
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(body_text(r), c.message);
  }
  // Nothing of the hidden folder is even looked for.
  EXPECT_EQ(provider->calls(), std::vector<std::string>{"read_bytes /v/a/b.jpg"});
}

TEST_F(ImageSchemeTest, NothingIsServedWhileTheVaultIsLocked) {
  ASSERT_TRUE(store_->write_blob("0123456789", std::vector<uint8_t>(kPng.begin(), kPng.end()),
                                 "image/png"));
  auto provider = std::make_shared<test::FakeProvider>("libsql", store_);
  provider->put_file("/v/Secret.md", "# Secret");
  provider->put_file("/v/pic.png", kPng);
  ImageSchemeState locked = state_of("/v", provider);
  locked.locked = [] { return true; };
  ImageSchemeState unknown = state_of("/v", provider);
  // A state without a lock callback must count as locked, so forgetting to set it refuses requests
  // instead of serving them.
  unknown.locked = nullptr;
  for (const ImageSchemeState* state : {&locked, &unknown}) {
    // One path each for a note, a picture file and a stored blob, all of which the provider really
    // holds.
    for (const char* path : {"/Secret.md", "/pic.png", "/_images/2024-01-01/0123456789.png"}) {
      SCOPED_TRACE(path);
      const SchemeResponse r = serve_image_request(path, *state);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(body_text(r), "Vault is locked");
    }
  }
  // The lock is checked before any read, so the provider sees no calls from the six refused
  // requests.
  EXPECT_TRUE(provider->calls().empty());
  // The same provider serves the picture once unlocked, so the refusals above were due to the lock
  // alone.
  EXPECT_EQ(serve_image_request("/pic.png", state_of("/v", provider)).status, 200);
}

TEST_F(ImageSchemeTest, BlobsAreServedAsThePicturesTheirBytesShow) {
  // The stored type disagrees with the bytes and carries a line break with a second header. The
  // exact header comparison below proves that none of it reaches the reply.
  ASSERT_TRUE(store_->write_blob("0123456789", std::vector<uint8_t>(kGif.begin(), kGif.end()),
                                 "image/png\r\nSet-Cookie: a=b"));
  ASSERT_TRUE(store_->write_blob("abcdef0123", std::vector<uint8_t>{'{', '}'}, "image/png"));
  auto provider = std::make_shared<test::FakeProvider>("libsql", store_);
  const SchemeResponse r =
      serve_image_request("/_images/2024-01-01/0123456789.png", state_of("/v", provider));
  EXPECT_EQ(r.status, 200);
  // Neither the stored type nor the extension: the bytes are a GIF.
  EXPECT_EQ(r.headers, picture_headers("image/gif"));
  EXPECT_EQ(body_text(r), kGif);
  // A blob that is found ends the search; no file read follows.
  EXPECT_EQ(provider->calls(), std::vector<std::string>{"read_blob 0123456789"});

  // The hash is found after the "x-" prefix and outside an _images folder. The blob's two bytes
  // are no picture, so its stored image/png type does not help it.
  const SchemeResponse not_a_picture =
      serve_image_request("/x-abcdef0123.png", state_of("/v", provider));
  EXPECT_EQ(not_a_picture.status, 404);
  EXPECT_EQ(body_text(not_a_picture), "not a picture");
}

TEST_F(ImageSchemeTest, FilesAreServedOnlyWhenTheyArePictures) {
  // Decoding happens once: "%2541" becomes "%41" and not "A", and the lone "%" in "b%" stays as it
  // is. That file has no extension and is still served, since the bytes decide. A vault path of
  // "/v//" and a request of "//x.gif" join to "/v/x.gif". The folder name .quillory is refused at
  // the vault's root, while the one under notes is an ordinary folder.
  const struct {
    const char* backend;
    const char* vault_path;
    const char* request;
    const char* file_path;  // where the provider holds the file
    std::string content;
    const char* content_type;  // empty: refused as no picture
    bool blob_looked_up;
  } cases[] = {
      // No blob under the hash: the file row at the same path.
      {"libsql", "/v", "/_images/2024-01-01/0123456789.PNG", "/v/_images/2024-01-01/0123456789.PNG",
       kPng, "image/png", true},
      {"filesystem", "/v", "/_images/2024-01-01/0123456789.png",
       "/v/_images/2024-01-01/0123456789.png", kPng, "image/png", false},
      // The query is not part of the path; segments are decoded once.
      {"filesystem", "/v", "/a/b.jpg?x=1", "/v/a/b.jpg", kJpeg, "image/jpeg", false},
      {"filesystem", "/v", "/my%20pics/%2541.webp", "/v/my pics/%41.webp", kWebp, "image/webp",
       false},
      {"filesystem", "/v", "/a/./b%", "/v/a/./b%", kBmp, "image/bmp", false},
      // Back-slashes and trailing separators of the vault path are normalised.
      {"filesystem", "C:\\vault\\", "/x.svg", "C:/vault/x.svg", kSvg, "image/svg+xml", false},
      {"filesystem", "/v//", "//x.gif", "/v/x.gif", kGif, "image/gif", false},
      // A name does not make a picture, nor does a folder below the vault's root.
      {"filesystem", "/v", "/Plain.md", "/v/Plain.md", "# Plain", "", false},
      {"filesystem", "/v", "/fake.png", "/v/fake.png", "{\"storageBackend\":\"libsql\"}", "",
       false},
      {"filesystem", "/v", "/empty.png", "/v/empty.png", "", "", false},
      {"filesystem", "/v", "/notes/.quillory/pic.png", "/v/notes/.quillory/pic.png", kPng,
       "image/png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto provider = std::make_shared<test::FakeProvider>(
        c.backend, std::string(c.backend) == "libsql" ? store_ : nullptr);
    // The file is stored under the path the request should resolve to, so a wrongly joined or
    // decoded path shows up as "not found".
    provider->put_file(c.file_path, c.content);
    const SchemeResponse r = serve_image_request(c.request, state_of(c.vault_path, provider));
    if (std::string_view(c.content_type).empty()) {
      EXPECT_EQ(r.status, 404);
      // This reason, unlike "not found", proves that the file was reached and then refused for its
      // content.
      EXPECT_EQ(body_text(r), "not a picture");
    } else {
      ASSERT_EQ(r.status, 200) << body_text(r);
      EXPECT_EQ(r.headers, picture_headers(c.content_type));
      EXPECT_EQ(body_text(r), c.content);
    }
    const auto calls = provider->calls();
    EXPECT_EQ(!calls.empty() && calls.front().starts_with("read_blob "), c.blob_looked_up);
  }
}

// Uses the real file-system provider, because a symbolic link needs a real directory tree. The
// request names "l", not ".quillory", so the check on the path's text cannot catch it.
TEST_F(ImageSchemeTest, ALinkIntoTheVaultsOwnFolderServesNothing) {
  test::TempDir dir;
  const std::string vault = dir.path() + "/v";
  // A real picture, so the refusal below cannot come from the check of its bytes.
  test::put(vault + "/.quillory/plugins/x/icon.png", kPng);
  test::put(vault + "/pics/ok.png", kPng);
  std::filesystem::create_directory_symlink(vault + "/.quillory", vault + "/l");
  platform::PosixFs fs;
  std::ostringstream diagnostics;
  storage::ProviderHandle provider = storage::open_fs_provider(vault, fs, diagnostics);
  const SchemeResponse linked =
      serve_image_request("/l/plugins/x/icon.png", state_of(vault, provider));
  EXPECT_EQ(linked.status, 404);
  // Not "forbidden path": the refusal comes from looking the file up, not from judging the
  // request's text.
  EXPECT_EQ(body_text(linked), "not found");
  // Shows that the provider does serve this vault, so the linked file was not missed because of a
  // broken setup.
  EXPECT_EQ(serve_image_request("/pics/ok.png", state_of(vault, provider)).status, 200);
}

TEST_F(ImageSchemeTest, UnusableState) {
  auto provider = std::make_shared<test::FakeProvider>("libsql", store_);
  ImageSchemeState poisoned_db = state_of("/v", provider);
  poisoned_db.vault_path = [] {
    // std::unexpect is required here: value and error are both strings, so passing the text alone
    // would make it a valid vault path.
    return std::expected<std::string, std::string>(std::unexpect, "db state poisoned");
  };
  ImageSchemeState poisoned_storage = state_of("/v", provider);
  poisoned_storage.provider = [] {
    return std::expected<storage::ProviderHandle, std::string>(std::unexpect, "storage poisoned");
  };
  // Each callback's error becomes the reply's body unchanged.
  EXPECT_EQ(body_text(serve_image_request("/a.png", poisoned_db)), "db state poisoned");
  EXPECT_EQ(body_text(serve_image_request("/a.png", poisoned_storage)), "storage poisoned");
  // The path is judged before the state is looked at.
  EXPECT_EQ(body_text(serve_image_request("/", poisoned_db)), "missing path");
}

TEST(PictureTypeTest, KindsAreToldByTheirFirstBytes) {
  // An empty type means no picture. An SVG may have a byte-order mark, an XML declaration,
  // comments and a DOCTYPE before its root, and a ">" inside a quoted entity must not end the
  // DOCTYPE early. The root must be named exactly "svg": "<svgx/>" fails, as does an svg inside
  // html. "BM" alone does not make a bitmap, and half a PNG signature is not enough.
  const struct {
    std::string bytes;
    const char* type;
  } cases[] = {
      {kPng, "image/png"},
      {kJpeg, "image/jpeg"},
      {kGif, "image/gif"},
      {"GIF87a", "image/gif"},
      {kWebp, "image/webp"},
      {kBmp, "image/bmp"},
      {kSvg, "image/svg+xml"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<!DOCTYPE svg [ <!ENTITY a "
       "\"<b>\"> ]>\n<svg>",
       "image/svg+xml"},
      {"<svg\n  width=\"1\"/>", "image/svg+xml"},
      // Near misses.
      {"", ""},
      {"\x89PNG", ""},
      {"RIFF\x24\0\0\0WAVEfmt ", ""},
      {"BM is a note about bitmaps", ""},
      {"<svgx/>", ""},
      {"<html><svg/></html>", ""},
      {"<!-- an endless comment <svg/>", ""},
      {"# A note\n<svg/>", ""},
      {"{\"storageBackend\":\"libsql\"}", ""},
      {"SQLite format 3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(storage::picture_content_type(bytes), c.type);
  }
}

}  // namespace
}  // namespace quillory::app
