/*
 * Checks the image commands against a call-recording fake provider and a loopback HTTP server. In
 * a "libsql" vault the bytes go through a blob store keyed by a hex hash, while a "filesystem"
 * vault falls back on files, and the provider's call log shows which way a command went and in
 * what order. The fetch tests register replies by path, fetch from the server's address and
 * compare either media type and bytes or the error text. Error texts are compared word for word or
 * by prefix, so rewording a message in the commands breaks these tests.
 */
#include "vault/image_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_provider.h"
#include "loopback_http.h"

namespace quillory::vault {
namespace {

using test::FakeProvider;
using test::LoopbackHttpServer;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// GoogleTest builds a new fixture object for each test, so blobs written through one test's blobs_
// member are not carried over by the fixture.
class ImageCommandsTest : public ::testing::Test {
 protected:
  test::TempBlobStore blobs_;
  // Points into blobs_, so it must stay declared after it: members are initialised in order of
  // declaration.
  storage::BlobStore* store_ = &blobs_.store.value();
};

TEST_F(ImageCommandsTest, ReadFileBytesPrefersANonEmptyBlobInADatabaseVault) {
  const std::string hashed = "C:\\vault\\_images\\2024-05-01\\0123456789ab.png";
  ASSERT_TRUE(store_->write_blob("0123456789ab", bytes_of("blob"), "image/png"));
  ASSERT_TRUE(store_->write_blob("0123456789cd", {}, "image/png"));
  // A decoy: no case expects "never", so a lookup that lands on this hash shows up as a wrong
  // answer.
  ASSERT_TRUE(store_->write_blob("a0123456789a", bytes_of("never"), "image/png"));

  // Each case pairs a path with what the provider holds there. For example, the first path has
  // both a blob and a row: the database vault must answer "blob", the folder vault "row". A null
  // file and an empty file differ in setup but must give the same error.
  const struct {
    const char* backend;
    std::string path;
    const char* file;  // the file row at the path; null for none
    const char* answer;
    bool blob_looked_up;
  } cases[] = {
      {"libsql", hashed, "row", "blob", true},
      {"filesystem", hashed, "row", "row", false},
      // A run of 4, a run of 33, and a stem that is only "a" name no blob.
      {"libsql", "/v/_images/photo-3fa9.jpg", "row", "row", false},
      {"libsql", "/v/_images/" + std::string(33, 'a') + ".png", "row", "row", false},
      {"libsql", "/v/_images/a.0123456789ab.png", "row", "row", false},
      // An empty blob gives way to the file row; a missing blob too.
      {"libsql", "/v/_images/0123456789cd.png", "row", "row", true},
      {"libsql", "/v/_images/0123456789ef.png", "row", "row", true},
      {"libsql", "/v/_images/0123456789ef.png", "",
       "file not found or empty: /v/_images/0123456789ef.png", true},
      {"libsql", "/v/_images/0123456789ef.png", nullptr,
       "file not found or empty: /v/_images/0123456789ef.png", true},
      {"filesystem", "/v/empty.md", "", "file not found or empty: /v/empty.md", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.backend) + " " + c.path);
    // A new provider for each case keeps its files and call log apart from the others; the folder
    // vault gets no store at all.
    FakeProvider provider(c.backend, std::string(c.backend) == "libsql" ? store_ : nullptr);
    if (c.file != nullptr) provider.put_file(c.path, c.file);
    auto r = read_file_bytes(provider, c.path);
    // The expected text itself picks the branch, so a case that should succeed must not use file
    // content starting with "file not found".
    if (std::string_view(c.answer).starts_with("file not found")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_display(), c.answer);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().to_display();
      EXPECT_EQ(*r, bytes_of(c.answer));
    }
    // Looking at the first call alone pins the order: the blob has to be tried before the file row
    // is read.
    const auto calls = provider.calls();
    const bool looked_up = !calls.empty() && calls.front().starts_with("read_blob ");
    EXPECT_EQ(looked_up, c.blob_looked_up);
  }
}

TEST_F(ImageCommandsTest, BlobCommandsInADatabaseVault) {
  FakeProvider provider("libsql", store_);
  // Upper-case hex digits are accepted. The second write uses the lower-case spelling, and reading
  // that back must give the later bytes.
  ASSERT_TRUE(write_image_blob(provider, "ABCDEF0123", bytes_of("one"), "image/png"));
  ASSERT_TRUE(write_image_blob(provider, "abcdef0123", bytes_of("two"), "image/jpeg"));
  EXPECT_EQ(store_->read_blob("abcdef0123")->bytes, bytes_of("two"));

  // The calls are compared as a complete list below, so the two writes must be out of the log
  // first.
  provider.clear_calls();
  ASSERT_TRUE(promote_image_to_file_entry(provider, "abcdef0123", "/v/_images/x-abcdef0123.jpg"));
  // The blob is read first because the promotion needs its type and length: image/jpeg comes from
  // the second write, and 3 is the size of "two".
  EXPECT_EQ(provider.calls(),
            (std::vector<std::string>{"read_blob abcdef0123",
                                      "promote_blob /v/_images/x-abcdef0123.jpg image/jpeg 3"}));
  // The bytes stay in the store.
  EXPECT_TRUE(store_->read_blob("abcdef0123").has_value());

  provider.clear_calls();
  // A failing metadata removal does not keep the blob.
  ASSERT_TRUE(delete_image_blob(provider, "abcdef0123"));
  // The metadata goes first and the blob second; swapping the two steps fails this comparison.
  EXPECT_EQ(provider.calls(), (std::vector<std::string>{"delete_blob_metadata abcdef0123",
                                                        "delete_blob abcdef0123"}));
  EXPECT_FALSE(store_->read_blob("abcdef0123").has_value());
  // Deleting a blob that is already gone counts as success, unlike promoting one, which fails
  // below.
  EXPECT_TRUE(delete_image_blob(provider, "abcdef0123"));

  provider.clear_calls();
  auto missing = promote_image_to_file_entry(provider, "abcdef0123", "/v/x.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Not found: abcdef0123");
  // The read is the sole call, so a missing blob ends the command before any file entry is made.
  EXPECT_EQ(provider.calls(), std::vector<std::string>{"read_blob abcdef0123"});

  // "xyz" is long enough at three characters and is refused for not being hex.
  EXPECT_EQ(write_image_blob(provider, "xyz", bytes_of("x"), "image/png").error(),
            "Invalid path 'xyz': hash must be hex and \u2265 2 chars");
}

// With no store behind the provider, all three commands must return the same error text, even
// though the hash given is well formed.
TEST_F(ImageCommandsTest, BlobCommandsInAFolderVault) {
  FakeProvider provider("filesystem", nullptr);
  const std::string unavailable = "Blob store is not available in this backend";
  EXPECT_EQ(write_image_blob(provider, "abcdef0123", bytes_of("x"), "image/png").error(),
            unavailable);
  EXPECT_EQ(delete_image_blob(provider, "abcdef0123").error(), unavailable);
  EXPECT_EQ(promote_image_to_file_entry(provider, "abcdef0123", "/v/x.png").error(), unavailable);
}

// Builds a complete HTTP reply. Content-Length is appended directly after `headers`, so each
// header passed in must end with its own CRLF; an empty string is fine and leaves the reply
// without a Content-Type. The length is taken from the body, so it cannot disagree with it.
std::string answer(std::string_view status, std::string_view headers, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

TEST(FetchImageTest, AnswersAndRejections) {
  LoopbackHttpServer server;
  server.route("/img", LoopbackHttpServer::reply(
                           answer("200 OK", "Content-Type: IMAGE/Png; name=a\r\n", "\x89PNG")));
  server.route("/empty", LoopbackHttpServer::reply(
                             answer("204 No Content", "Content-Type: image/gif\r\n", "")));
  server.route("/missing", LoopbackHttpServer::reply(
                               answer("404 Not Found", "Content-Type: image/png\r\n", "nope")));
  server.route("/html", LoopbackHttpServer::reply(
                            answer("200 OK", "Content-Type: text/html; charset=utf-8\r\n", "<p>")));
  server.route("/untyped", LoopbackHttpServer::reply(answer("200 OK", "", "data")));
  server.route("/odd-type", LoopbackHttpServer::reply(
                                answer("200 OK", "Content-Type: image/p\xC3\xA9ng\r\n", "data")));

  // The type is lower-cased and cut at the semicolon, so "IMAGE/Png; name=a" becomes "image/png".
  // A 204 with no body is still a success, and the 404 is reported as such although its type is an
  // image. A type with non-ASCII bytes is treated like a missing one, hence the empty text in both
  // errors.
  const struct {
    const char* path;
    const char* mime;  // null when rejected
    const char* body_or_error;
  } cases[] = {
      {"/img", "image/png", "\x89PNG"},
      {"/empty", "image/gif", ""},
      {"/missing", nullptr, "http 404"},
      {"/html", nullptr, "not an image (content-type: text/html)"},
      {"/untyped", nullptr, "not an image (content-type: )"},
      {"/odd-type", nullptr, "not an image (content-type: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = fetch_image_bytes(server.url(c.path));
    if (c.mime != nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->mime, c.mime);
      EXPECT_EQ(r->bytes, bytes_of(c.body_or_error));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.body_or_error);
    }
  }

  ipc::OrderedJson json;
  to_json(json, ImageFetchResult{{1, 255}, "image/png"});
  // The bytes are one binary node, written as numbers where only JSON is spoken.
  EXPECT_TRUE(json["bytes"].is_binary());
  // 255 must come out as 255, which holds only if the bytes are written as unsigned numbers.
  EXPECT_EQ(*ipc::encode_compact(json), R"({"bytes":[1,255],"mime":"image/png"})");
}

TEST(FetchImageTest, OnlyHttpAddressesAreFetched) {
  LoopbackHttpServer server;
  const std::string http = server.url("/img");
  // The scheme test is exact: upper-case "HTTP" and a leading space are both refused, although the
  // second address would otherwise reach this server.
  const std::string urls[] = {"HTTP://127.0.0.1/x.png", " " + http, "file:///etc/passwd",
                              "ftp://127.0.0.1/x.png", ""};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto r = fetch_image_bytes(url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "only http(s) URLs are allowed");
  }
  // Shows that the refusal came before any request was sent, not after a failed one.
  EXPECT_EQ(server.requests(), 0);
}

TEST(FetchImageTest, SizeLimitDeclaredAndStreamed) {
  // 25 * 1024 * 1024 bytes, the largest body accepted. /declared states one byte more and sends no
  // body, so its refusal must rest on the header; /exact sends this many bytes and must pass.
  constexpr size_t kLimit = 26214400;
  LoopbackHttpServer server;
  server.route("/declared",
               LoopbackHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                         "Content-Length: 26214401\r\nConnection: close\r\n\r\n"));
  server.route("/exact", [](int fd) {
    LoopbackHttpServer::send(
        fd, answer("200 OK", "Content-Type: image/png\r\n", std::string(kLimit, 'x')));
  });
  // No stated length and no end: only the client's running count can stop it.
  std::atomic<size_t> streamed{0};
  server.route("/endless", [&streamed](int fd) {
    LoopbackHttpServer::send(fd,
                             "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                             "Connection: close\r\n\r\n");
    // The loop gives up at eight times the limit, so a client that failed to stop would fail the
    // test instead of hanging it. Normally a failing send ends it once the client has gone.
    const std::string chunk(64 * 1024, 'x');
    while (streamed < 8 * kLimit && LoopbackHttpServer::send(fd, chunk)) streamed += chunk.size();
  });

  // Only the size is under test: a loaded machine must not turn it into a time-out.
  FetchLimits patient;
  patient.timeout = std::chrono::seconds(120);
  auto declared = fetch_image_bytes(server.url("/declared"), patient);
  ASSERT_FALSE(declared.has_value());
  EXPECT_EQ(declared.error(), "too large: 26214401 bytes");

  auto exact = fetch_image_bytes(server.url("/exact"), patient);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->bytes.size(), kLimit);

  auto endless = fetch_image_bytes(server.url("/endless"), patient);
  ASSERT_FALSE(endless.has_value());
  EXPECT_TRUE(endless.error().starts_with("too large: ")) << endless.error();
  // Counts what the server handed over, which can exceed what the client read because of socket
  // buffers, so the bound leaves a whole extra limit of slack.
  EXPECT_LT(streamed.load(), 2 * kLimit);
}

TEST(FetchImageTest, RedirectsAndTimeOut) {
  LoopbackHttpServer server;
  server.route(
      "/img", LoopbackHttpServer::reply(answer("200 OK", "Content-Type: image/gif\r\n", "GIF89a")));
  // Builds a chain in which /hopN needs N redirects: /hop1 leads to /img, /hop2 to /hop1, and so
  // on. /hop10 is thus the longest chain still followed, and /hop11 goes one over.
  for (int i = 1; i <= 11; ++i) {
    const std::string next = i == 1 ? "/img" : "/hop" + std::to_string(i - 1);
    server.route(
        "/hop" + std::to_string(i),
        LoopbackHttpServer::reply(answer("302 Found", "Location: " + next + "\r\n", "moved")));
  }
  server.route("/to-file", LoopbackHttpServer::reply(
                               answer("302 Found", "Location: file:///etc/passwd\r\n", "")));
  // Promises ten bytes, sends two and then sleeps. The headers have arrived by then, so the
  // failure falls in the body stage and has a different text from a failed connection.
  server.route("/stall", [](int fd) {
    LoopbackHttpServer::send(fd,
                             "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                             "Content-Length: 10\r\nConnection: close\r\n\r\nxx");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  });

  auto ten = fetch_image_bytes(server.url("/hop10"));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->bytes, bytes_of("GIF89a"));

  auto eleven = fetch_image_bytes(server.url("/hop11"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_TRUE(eleven.error().starts_with("error following redirect for url (")) << eleven.error();

  // The first address is plain http and passes the scheme check, so the target of each redirect
  // has to be checked as well.
  auto to_file = fetch_image_bytes(server.url("/to-file"));
  ASSERT_FALSE(to_file.has_value());
  EXPECT_TRUE(to_file.error().starts_with("error following redirect for url (")) << to_file.error();

  FetchLimits quick;
  // Must stay below the handler's 1500 ms sleep, or the handler would return before the time limit
  // is reached.
  quick.timeout = std::chrono::milliseconds(1000);
  auto stalled = fetch_image_bytes(server.url("/stall"), quick);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().starts_with("request or response body error for url (" +
                                          server.url("/stall") + ")"))
      << stalled.error();

  // A port where nothing listens.
  auto refused = fetch_image_bytes("http://127.0.0.1:1/x.png");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().starts_with("error sending request for url (http://127.0.0.1:1/x.png)"))
      << refused.error();
}

}  // namespace
}  // namespace quillory::vault
