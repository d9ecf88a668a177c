/*
 * Exercises the blob store on temporary folders, from the naming of a blob file to what is left
 * after a write fails. The two path tests call free functions on strings. The fixture tests open a
 * store on one vault folder, write through it, and then look at the files below `blobs` directly
 * as well as through `read_blob`, so they pin the format on disk and not just the round trip.
 * Opening with a passphrase gives a sealed store, whose key comes from that passphrase and
 * `blobs/.salt`. A test that needs a known key must therefore put the salt in place before it
 * opens the store.
 */
#include "storage/blob_store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cerrno>
#include <filesystem>

#include "db_test_support.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "test_files.h"

namespace quillory::storage {
namespace {

namespace stdfs = std::filesystem;

// A view made from a literal ends at its first NUL, so content with a zero byte would need an
// explicit length here.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class BlobStoreTest : public ::testing::Test {
 protected:
  std::string path(std::string_view rel) const { return tmp_.file(std::string(rel)); }
  static std::string slurp(const std::string& p) { return test::slurp(p); }
  static void put(const std::string& p, std::string_view c) { test::put(p, c); }

  // Uses EXPECT because gtest's fatal ASSERT can only stand in a function returning void. No
  // passphrase means a plain store; an empty one still counts as a passphrase and seals.
  BlobStore open(std::optional<std::string_view> passphrase = std::nullopt) {
    auto store = open_blob_store(posix_, dir_, passphrase);
    EXPECT_TRUE(store.has_value()) << store.error().to_display();
    return std::move(*store);
  }

  // Must be declared before `dir_`, which is initialised from it; members are built in declaration
  // order.
  testing::TempDir tmp_;
  const std::string dir_ = tmp_.path().string();
  platform::PosixFs posix_;
};

// The shard folder is the first two digits of the lower-cased hash, so two digits are the least
// that can name a blob: "ab" gives ab/ab.bin. Anything outside the hex digits is refused,
// including "/" and ".", so a hash cannot add path steps of its own.
TEST(BlobPathTest, ShardAndNameFromTheLowerCasedHash) {
  const struct {
    const char* hash;
    const char* path;  // relative to the blobs folder; null when the hash is refused
  } cases[] = {
      {"0123456789ABCDEF", "01/0123456789abcdef.bin"},
      {"0123456789AbCdEf", "01/0123456789abcdef.bin"},
      {"ab", "ab/ab.bin"},
      {"FFEE", "ff/ffee.bin"},
      {"", nullptr},
      {"a", nullptr},
      {"12g4", nullptr},
      {"ab/../cd", nullptr},
      {"abc\xC3\xA9", nullptr},
      {"0a ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    auto p = blob_path_for_hash("/v/.quillory/blobs", c.hash);
    if (c.path != nullptr) {
      ASSERT_TRUE(p.has_value()) << p.error().to_display();
      EXPECT_EQ(*p, std::string("/v/.quillory/blobs/") + c.path);
    } else {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().kind, ErrorKind::kInvalidPath);
      // The message quotes the hash as the caller gave it, not lower-cased.
      EXPECT_EQ(p.error().to_display(),
                std::string("Invalid path '") + c.hash + "': hash must be hex and \u2265 2 chars");
    }
  }
}

// The stem is the last path component up to its first ".", and the result is the run of hex digits
// at its end, in its original letter case. The run's length decides whether it counts: 10 and 32
// digits are accepted, while 4 and 33 give an empty result. A run that is too long is not cut down
// to its last 32 digits.
TEST(BlobHashTest, TrailingHexRunOfTheStem) {
  const struct {
    const char* path;
    const char* separators;
    const char* hash;
  } cases[] = {
      {"_images/2024-05-01/0123456789abcdef.png", "/", "0123456789abcdef"},
      {"photo-3fa9.jpg", "/", ""},
      {"notes/cafe0123456789.md", "/", "cafe0123456789"},
      {"x-0123456789.tar.gz", "/", "0123456789"},
      {"a.0123456789ab.png", "/", ""},
      {"pic-0123456789ABCDEF0123456789abcdef.png", "/", "0123456789ABCDEF0123456789abcdef"},
      {"pic-0123456789ABCDEF0123456789abcdef0.png", "/", ""},
      {"0123456789ab/", "/", ""},
      {"C:\\vault\\_images\\2024-05-01\\0123456789ab.png", "/\\", "0123456789ab"},
      // Split on "/" only, the first "." of a folder name ends the stem.
      {"C:\\vault.1\\_images\\0123456789ab.png", "/", ""},
      {"C:\\vault.1\\_images\\0123456789ab.png", "/\\", "0123456789ab"},
      {"\xC3\xA9"
       "0123456789",
       "/", "0123456789"},
  };
  // The separators are an argument because a Windows path has to be split on "\\" too. With "/"
  // alone, "C:\\vault.1\\_images\\..." is one component whose stem is "C:\\vault", which ends in
  // no hex digit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extract_blob_hash(c.path, c.separators), c.hash);
  }
}

TEST_F(BlobStoreTest, PlainBlobsRoundTripByAnyLetterCase) {
  BlobStore store = open();
  EXPECT_FALSE(store.sealed());
  ASSERT_TRUE(stdfs::is_directory(path("blobs")));

  ASSERT_TRUE(store.write_blob("0123456789ABCDEF", bytes_of("first"), "image/png"));
  // Same blob as the line above in another letter case, so this write replaces "first" instead of
  // adding a second file.
  ASSERT_TRUE(store.write_blob("0123456789abcdef", bytes_of("\x89PNG"), "image/png"));
  // The plain form is the record itself: big-endian type length, type, bytes.
  EXPECT_EQ(slurp(path("blobs/01/0123456789abcdef.bin")),
            std::string("\x00\x09image/png\x89PNG", 15));

  for (const char* hash : {"0123456789abcdef", "0123456789AbCdEf"}) {
    auto blob = store.read_blob(hash);
    ASSERT_TRUE(blob.has_value()) << blob.error().to_display();
    EXPECT_EQ(blob->bytes, bytes_of("\x89PNG"));
    EXPECT_EQ(blob->content_type, "image/png");
  }

  // A blob without bytes is valid: its file holds just the two length bytes and the nine of
  // "image/gif", 11 in all, and it reads back as empty instead of as an error.
  ASSERT_TRUE(store.write_blob("ab", {}, "image/gif"));
  EXPECT_EQ(stdfs::file_size(path("blobs/ab/ab.bin")), 2u + 9u);
  auto empty = store.read_blob("AB");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bytes.empty());
  EXPECT_EQ(empty->content_type, "image/gif");
}

// Reading a missing blob is an error, but deleting one succeeds, so a deletion can be repeated.
// The error names the hash in the caller's letter case.
TEST_F(BlobStoreTest, MissingBlobsAndDeletion) {
  BlobStore store = open();
  auto missing = store.read_blob("DEADBEEF00");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_display(), "Not found: DEADBEEF00");
  EXPECT_TRUE(store.delete_blob("DEADBEEF00"));

  ASSERT_TRUE(store.write_blob("deadbeef00", bytes_of("x"), "image/png"));
  EXPECT_TRUE(store.delete_blob("DEADBEEF00"));
  EXPECT_FALSE(stdfs::exists(path("blobs/de/deadbeef00.bin")));
  EXPECT_TRUE(store.delete_blob("deadbeef00"));
  EXPECT_EQ(store.read_blob("deadbeef00").error().kind, ErrorKind::kNotFound);

  // A malformed hash is reported as an invalid path by all three operations, so even deletion,
  // which tolerates a missing blob, does not pass over it.
  for (const char* bad : {"", "zz"}) {
    EXPECT_EQ(store.write_blob(bad, {}, "image/png").error().kind, ErrorKind::kInvalidPath);
    EXPECT_EQ(store.read_blob(bad).error().kind, ErrorKind::kInvalidPath);
    EXPECT_EQ(store.delete_blob(bad).error().kind, ErrorKind::kInvalidPath);
  }
}

TEST_F(BlobStoreTest, ContentTypeLimitsAndOddRecords) {
  BlobStore store = open();
  // The type's length is stored in two bytes, so 65535 is the largest that fits; one more is
  // refused instead of wrapping round to 0.
  const std::string longest(65535, 'm');
  ASSERT_TRUE(store.write_blob("aa01", bytes_of("x"), longest));
  EXPECT_EQ(store.read_blob("aa01")->content_type, longest);

  auto too_long = store.write_blob("bb01", bytes_of("x"), std::string(65536, 'm'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_display(), "mime too long");
  // The shard folder is made before the type is checked, so a refused write leaves an empty folder
  // but no blob file.
  EXPECT_TRUE(stdfs::is_directory(path("blobs/bb")));
  EXPECT_FALSE(stdfs::exists(path("blobs/bb/bb01.bin")));

  // A type that is not valid UTF-8 is stored as given and replaced by a generic one on reading.
  // The image bytes still come back, so a bad type does not cost the user the blob.
  ASSERT_TRUE(store.write_blob("cc01", bytes_of("img"), "image/\xFF\xFE"));
  auto not_utf8 = store.read_blob("cc01");
  ASSERT_TRUE(not_utf8.has_value());
  EXPECT_EQ(not_utf8->content_type, "application/octet-stream");
  EXPECT_EQ(not_utf8->bytes, bytes_of("img"));

  // The first record has one byte, too few for the length field. The second announces 0x0a = 10
  // bytes of type but holds three, so the reader has to compare the length with what is left
  // before it takes the type.
  const struct {
    std::string file;
    const char* error;
  } damaged[] = {
      {std::string("\x00", 1), "blob payload too short"},
      {std::string("\x00\x0aima", 5), "blob mime header corrupt"},
  };
  for (const auto& d : damaged) {
    put(path("blobs/dd/dd01.bin"), d.file);
    auto r = store.read_blob("dd01");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_display(), d.error);
  }
}

// Expected keys computed with the Argon2 reference implementation (the argon2
// command-line tool: -id -t 3 -k 65536 -p 1 -l 32) over the salt "quillory-salt-16".
TEST_F(BlobStoreTest, SealedFileDecryptsWithTheArgon2idKeyOfTheFixedVector) {
  // libsodium returns 1 when it was initialised before, which is as good as 0 here.
  ASSERT_GE(sodium_init(), 0);
  const struct {
    const char* passphrase;
    const char* key_hex;
  } vectors[] = {
      {"correct horse", "aadf658da4d2c0b8f16df5edaf43931f14275209d9ed5f0008146aa2b651a2cb"},
      // Bytes as given: blanks kept, no Unicode normalisation (a decomposed o-umlaut).
      {" P\xC3\xA4sswo\xCC\x88rd ",
       "f5570b32481d4b3a758b1b7db141e2faded40e14cb0b3e77bcd0ec645bcd63cc"},
  };
  // The salt has to exist before the store is opened: an existing 16-byte salt is used as it is,
  // which makes the derived key predictable.
  put(path("blobs/.salt"), "quillory-salt-16");
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.passphrase);
    BlobStore store = open(v.passphrase);
    EXPECT_TRUE(store.sealed());
    ASSERT_TRUE(store.write_blob("0123456789", bytes_of("pixels"), "image/webp"));

    const std::string file = slurp(path("blobs/01/0123456789.bin"));
    const std::string record("\x00\x0aimage/webppixels", 18);
    // Sealing adds 40 bytes: a 24-byte nonce in front and the 16-byte authentication tag that
    // XChaCha20-Poly1305 appends. The record is 2 + 10 + 6 = 18 bytes, so the file has 58.
    ASSERT_EQ(file.size(), record.size() + 40);

    unsigned char key[32];
    ASSERT_EQ(sodium_hex2bin(key, sizeof key, v.key_hex, 64, nullptr, nullptr, nullptr), 0);
    std::string plain(record.size(), '\0');
    unsigned long long plain_len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(file.data());
    // Decrypts with libsodium directly instead of `read_blob`, so a change of key derivation,
    // nonce position or associated data (there is none) fails here even if the store could still
    // read its own files.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                  reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, in + 24,
                  file.size() - 24, nullptr, 0, in, key),
              0);
    EXPECT_EQ(plain, record);
  }
}

TEST_F(BlobStoreTest, SealedBlobsOpenOnlyWithTheirPassphrase) {
  {
    BlobStore store = open("first passphrase");
    ASSERT_TRUE(store.write_blob("feedface01", bytes_of("secret image"), "image/png"));
    auto back = store.read_blob("FEEDFACE01");
    ASSERT_TRUE(back.has_value()) << back.error().to_display();
    EXPECT_EQ(back->bytes, bytes_of("secret image"));
    EXPECT_EQ(back->content_type, "image/png");
  }
  // Taken from the raw file to show that the content is not readable there. The salt is kept as
  // well, to prove below that later openings reuse it; a new salt would change the key and lose
  // the blobs sealed before.
  const std::string sealed = slurp(path("blobs/fe/feedface01.bin"));
  EXPECT_EQ(sealed.find("secret image"), std::string::npos);
  const std::string salt = slurp(path("blobs/.salt"));
  ASSERT_EQ(salt.size(), 16u);

  // Another passphrase opens (nothing checks it) but reads nothing sealed before;
  // its own writes are sealed under its own key.
  BlobStore other = open("second passphrase");
  auto wrong = other.read_blob("feedface01");
  ASSERT_FALSE(wrong.has_value());
  // `rfind` with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(wrong.error().to_display().rfind("aead decrypt: ", 0), 0u)
      << wrong.error().to_display();
  ASSERT_TRUE(other.write_blob("feedface02", bytes_of("new"), "image/gif"));
  EXPECT_EQ(other.read_blob("feedface02")->bytes, bytes_of("new"));
  EXPECT_EQ(slurp(path("blobs/.salt")), salt);

  // An empty passphrase is a passphrase: it seals too.
  BlobStore empty = open("");
  EXPECT_TRUE(empty.sealed());
  EXPECT_FALSE(empty.read_blob("feedface01").has_value());
}

// A sealed store does not fall back to the plain form. The two blobs differ in size to reach both
// refusals: the first file has 2 + 9 + 1 = 12 bytes, less than a nonce, while the second has 75,
// enough for nonce and tag, and so fails in decryption.
TEST_F(BlobStoreTest, SealedStoreRefusesPlainFiles) {
  {
    BlobStore plain = open();
    ASSERT_TRUE(plain.write_blob("aa0001", bytes_of("x"), "image/png"));
    ASSERT_TRUE(plain.write_blob("aa0002", std::vector<uint8_t>(64, 7), "image/png"));
  }
  BlobStore sealed = open("pass");
  EXPECT_EQ(sealed.read_blob("aa0001").error().to_display(), "blob truncated");
  EXPECT_EQ(sealed.read_blob("aa0002").error().to_display().rfind("aead decrypt: ", 0), 0u);
}

TEST_F(BlobStoreTest, SaltFileRules) {
  // A salt of the wrong length is never replaced, and stops every sealed opening.
  for (size_t length : {15u, 17u}) {
    SCOPED_TRACE(length);
    put(path("blobs/.salt"), std::string(length, 's'));
    auto store = open_blob_store(posix_, dir_, "pass");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().to_display(), "corrupt salt file");
    EXPECT_EQ(slurp(path("blobs/.salt")), std::string(length, 's'));
    // Without a passphrase the salt is not looked at.
    EXPECT_TRUE(open_blob_store(posix_, dir_, std::nullopt).has_value());
  }

  // A regular file stands where the vault folder should be, so `blobs` cannot be made below it.
  const std::string unwritable = path("blobs-parent-is-a-file");
  put(unwritable, "x");
  auto no_dir = open_blob_store(posix_, unwritable, std::nullopt);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().to_display(), "blobs dir: Not a directory (os error 20)");
}

TEST_F(BlobStoreTest, FailedWritesKeepTheEarlierBlob) {
  // The store goes on using the file system object it was opened with, which is why faults set
  // after the opening reach its writes. The object has to outlive the store.
  platform::FaultyFs faulty(posix_);
  auto opened = open_blob_store(faulty, dir_, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  BlobStore store = std::move(*opened);
  ASSERT_TRUE(store.write_blob("abcdef0123", bytes_of("old"), "image/png"));

  // These are the steps of replacing a blob: create a temporary file, write it, sync it, rename it
  // over the old one. Whichever fails, the old blob is still in place and the caller sees the same
  // error prefix.
  for (platform::FsOp op : {platform::FsOp::kCreateNew, platform::FsOp::kWrite,
                            platform::FsOp::kSync, platform::FsOp::kRename}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Clears the fault of the previous round, so that the operation under test is the one that
    // fails.
    faulty.reset();
    faulty.fail_nth(op, 1, ENOSPC);
    auto r = store.write_blob("abcdef0123", bytes_of("new"), "image/png");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_display(), "blob write tmp: No space left on device (os error 28)");
    EXPECT_EQ(store.read_blob("abcdef0123")->bytes, bytes_of("old"));
  }
  faulty.reset();
  ASSERT_TRUE(store.write_blob("abcdef0123", bytes_of("new"), "image/png"));
  EXPECT_EQ(store.read_blob("abcdef0123")->bytes, bytes_of("new"));
  // Nothing but the blob is left in its shard.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(path("blobs/ab")), stdfs::directory_iterator()),
            1);

  // Needs a hash from a shard not used so far ("0f"), whose folder the write has to create.
  faulty.fail_nth(platform::FsOp::kCreateDir, 1, EACCES);
  EXPECT_EQ(store.write_blob("0f0f", bytes_of("x"), "image/png").error().to_display(),
            "blob mkdir: Permission denied (os error 13)");
}

}  // namespace
}  // namespace quillory::storage
