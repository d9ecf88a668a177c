/*
 * Stores each image as one file, a record of MIME type and bytes, in a two-digit shard folder
 * under the blobs folder. Opening makes that folder and, when a passphrase is given, loads or
 * creates the salt and derives the key that the store then holds. Writing, reading and deleting
 * turn the hash into a shard and file name, open the shard by handle and work relative to that
 * handle. The presence of the key decides between sealed and plain content, so a folder must be
 * reopened the way it was written. Listing needs no key, because it works from file names alone.
 */
#include "storage/blob_store.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/own_folder.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "storage/fs_path.h"

namespace quillory::storage {
namespace {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kSaltBytes = 16;
// Argon2id v1.3 with 64 MiB, 3 passes and one lane (libsodium always uses one).
// These are part of the file format: another value derives another key, and no
// sealed blob written before could be read.
constexpr unsigned long long kArgonPasses = 3;
constexpr size_t kArgonMemoryBytes = size_t{65536} * 1024;
// The largest length that fits the two-byte header in front of the type; write_blob refuses a
// longer one, whose high bits would be lost.
constexpr size_t kMaxMimeBytes = 65535;
constexpr char kFallbackMime[] = "application/octet-stream";

// These sizes fix where nonce, ciphertext and tag lie in a sealed file. A library with other
// values stops the build here instead of misreading stored blobs.
static_assert(kKeyBytes == 32 && kNonceBytes == 24 && kTagBytes == 16);
static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);

StorageError message(std::string_view context, const platform::FsError& e) {
  return StorageError::message(std::string(context) + ": " + e.message());
}

// As message(), naming a folder on the way that is a link, which is never followed.
StorageError folder_error(platform::Fs& fs, std::string_view context, const platform::FsError& e) {
  // The extra lstat serves the wording alone: the call has already failed, and when the path is no
  // link or can't be examined, the plain message is used.
  if (auto st = fs.lstat(e.path); st && st->type == platform::FileType::kSymlink) {
    return StorageError::message(std::string(context) + ": " +
                                 platform::own_part_refusal(e.path, st->type, true));
  }
  return message(context, e);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The salt of the blobs folder: read when it exists, else created. A salt file that
// exists is never replaced, not even a corrupt one: every blob sealed so far depends
// on it.
StorageResult<std::string> load_or_create_salt(platform::Fs& fs, const platform::OpenDir& blobs) {
  constexpr std::string_view kSalt = ".salt";
  // ENOENT alone leads to creation. Any other lstat failure falls through to the read below, so an
  // unreadable salt is reported and not taken for a missing one.
  auto st = fs.lstat_at(blobs.handle, kSalt);
  if (!st && st.error().code == ENOENT) {
    std::string salt(kSaltBytes, '\0');
    randombytes_buf(salt.data(), salt.size());
    auto written = fs.write_atomic_at(blobs, kSalt, salt);
    if (!written) return std::unexpected(message("write salt", written.error()));
    return salt;
  }
  // The limit is one byte above the valid size, so a file that is too long shows itself: 17 bytes
  // are read and fail the size check below, as do 5, while a larger file ends in EFBIG.
  auto salt = fs.read_file_at(blobs, kSalt, kSaltBytes + 1);
  if (!salt) {
    if (salt.error().code == EFBIG)
      return std::unexpected(StorageError::message("corrupt salt file"));
    return std::unexpected(message("read salt", salt.error()));
  }
  if (salt->size() != kSaltBytes)
    return std::unexpected(StorageError::message("corrupt salt file"));
  return std::move(*salt);
}

// The shard folder and file name of `hash` (as blob_path_for_hash names them).
StorageResult<std::pair<std::string, std::string>> shard_and_name(std::string_view hash) {
  // With an empty folder the path starts at the slash: hash "ABC1" gives "/ab/abc1.bin", whose
  // last slash is at 3, so the parts are "ab" and "abc1.bin".
  auto path = blob_path_for_hash("", hash);
  if (!path) return std::unexpected(std::move(path.error()));
  const size_t slash = path->rfind('/');
  return std::pair(path->substr(1, slash - 1), path->substr(slash + 1));
}

}  // namespace

void BlobStore::KeyRelease::operator()(unsigned char* key) const {
  // sodium_free wipes the memory before it returns it.
  sodium_free(key);
}

// blobs_dir_ is built from the member folder_, since the parameter has been moved from by then.
// This relies on folder_ being declared before blobs_dir_ in the class.
BlobStore::BlobStore(platform::Fs& fs, std::string folder, SecretKey key)
    : fs_(&fs),
      folder_(std::move(folder)),
      blobs_dir_(platform::join_path(folder_, kBlobsFolder)),
      key_(std::move(key)) {}
BlobStore::BlobStore(BlobStore&&) noexcept = default;
BlobStore& BlobStore::operator=(BlobStore&&) noexcept = default;
BlobStore::~BlobStore() = default;

platform::FsResult<platform::OpenDir> BlobStore::open_below(std::string_view shard,
                                                            bool create) const {
  return fs_->open_dir_below(
      folder_, shard.empty() ? std::string(kBlobsFolder) : platform::join_path(kBlobsFolder, shard),
      create);
}

StorageResult<BlobStore> open_blob_store(platform::Fs& fs, std::string_view folder,
                                         std::optional<std::string_view> passphrase) {
  // Starts without a key so that open_below can be used at once. The key is set as the last step,
  // and each failure before it returns an error, so a caller who gave a passphrase never receives
  // a store that writes plain files.
  BlobStore store(fs, std::string(folder), nullptr);
  // The database's folder is its opener's; "blobs" below it is made handle by handle.
  if (auto made = fs.create_dirs(folder); !made) {
    return std::unexpected(message("blobs dir", made.error()));
  }
  auto blobs = store.open_below("", true);
  if (!blobs) return std::unexpected(folder_error(fs, "blobs dir", blobs.error()));
  platform::DirCloser closer(fs, blobs->handle);
  if (!passphrase) return store;

  // Must precede the random salt and the guarded allocation. A repeated call returns 1, which is
  // success, so the test is for negative values.
  if (sodium_init() < 0) {
    return std::unexpected(
        StorageError::message("argon2 derive: the crypto library did not start"));
  }
  auto salt = load_or_create_salt(fs, *blobs);
  if (!salt) return std::unexpected(std::move(salt.error()));

  // Owned from the start, so a failed derivation below also wipes and frees the memory.
  BlobStore::SecretKey key(static_cast<unsigned char*>(sodium_malloc(kKeyBytes)));
  if (key == nullptr) {
    return std::unexpected(StorageError::message("argon2 derive: out of memory for the key"));
  }
  if (crypto_pwhash(key.get(), kKeyBytes, passphrase->data(), passphrase->size(),
                    reinterpret_cast<const unsigned char*>(salt->data()), kArgonPasses,
                    kArgonMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected(
        StorageError::message("argon2 derive: not enough memory for the key derivation"));
  }
  // From here a stray write to the key ends the process instead of silently changing what later
  // blobs are sealed with. Releasing it still works, as sodium_free lifts the protection itself.
  sodium_mprotect_readonly(key.get());
  store.key_ = std::move(key);
  return store;
}

// The digit check also keeps separators and dots out of the file name, so a hash can't lead to
// another folder. Lower-casing makes "AB12" and "ab12" the same blob.
StorageResult<std::string> blob_path_for_hash(std::string_view blobs_dir, std::string_view hash) {
  bool valid = hash.size() >= 2;
  for (char c : hash) valid = valid && is_hex_digit(c);
  if (!valid) {
    return std::unexpected(
        StorageError::invalid_path(std::string(hash), "hash must be hex and \u2265 2 chars"));
  }
  const std::string lower = platform::lower_ascii(hash);
  std::string path(blobs_dir);
  path += '/';
  path += lower.substr(0, 2);
  path += '/';
  path += lower;
  path += ".bin";
  return path;
}

// Counts hexadecimal digits back from the end of the stem: "img/photo-0123456789ab.png" gives the
// stem "photo-0123456789ab" and a run of 12, returned as "0123456789ab". A run of 33 gives nothing
// rather than its last 32 digits. The result is a view into `path` and lives no longer than its
// text.
std::string_view extract_blob_hash(std::string_view path, std::string_view separators) {
  constexpr size_t kMinDigits = 10;
  constexpr size_t kMaxDigits = 32;
  const size_t cut = path.find_last_of(separators);
  std::string_view stem = cut == std::string_view::npos ? path : path.substr(cut + 1);
  stem = stem.substr(0, stem.find('.'));
  size_t run = 0;
  while (run < stem.size() && is_hex_digit(stem[stem.size() - 1 - run])) ++run;
  if (run < kMinDigits || run > kMaxDigits) return {};
  return stem.substr(stem.size() - run);
}

StorageResult<void> BlobStore::write_blob(std::string_view hash, std::span<const uint8_t> bytes,
                                          std::string_view mime) const {
  auto place = shard_and_name(hash);
  if (!place) return std::unexpected(std::move(place.error()));
  auto shard = open_below(place->first, true);
  if (!shard) return std::unexpected(folder_error(*fs_, "blob mkdir", shard.error()));
  platform::DirCloser closer(*fs_, shard->handle);
  if (mime.size() > kMaxMimeBytes) return std::unexpected(StorageError::message("mime too long"));

  std::string record;
  record.reserve(2 + mime.size() + bytes.size());
  // The type's length goes first, high byte before low: 9 is stored as 0x00 0x09, 300 as 0x01
  // 0x2c. read_blob depends on this order.
  record.push_back(static_cast<char>(mime.size() >> 8));
  record.push_back(static_cast<char>(mime.size() & 0xff));
  record.append(mime);
  record.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  std::string content;
  if (key_ == nullptr) {
    content = std::move(record);
  } else {
    // Layout is nonce, ciphertext, tag. The ciphertext is as long as the record, so a record of
    // 100 bytes makes a file of 24 + 100 + 16 = 140.
    content.resize(kNonceBytes + record.size() + kTagBytes);
    auto* out = reinterpret_cast<unsigned char*>(content.data());
    // Every write draws a new nonce, even for the same hash, because repeating one under the same
    // key would break the encryption. It is stored in front, where read_blob picks it up.
    randombytes_buf(out, kNonceBytes);
    unsigned long long sealed_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + kNonceBytes, &sealed_len, reinterpret_cast<const unsigned char*>(record.data()),
            record.size(), nullptr, 0, nullptr, out, key_.get()) != 0) {
      return std::unexpected(StorageError::message("aead encrypt: encryption failed"));
    }
  }

  auto written = fs_->write_atomic_at(*shard, place->second, content);
  if (!written) return std::unexpected(message("blob write tmp", written.error()));
  return {};
}

StorageResult<Blob> BlobStore::read_blob(std::string_view hash) const {
  auto place = shard_and_name(hash);
  if (!place) return std::unexpected(std::move(place.error()));
  auto shard = open_below(place->first, false);
  if (!shard) {
    // A missing shard means that no blob with these first two digits exists, so it reads as not
    // found, just like a missing file below.
    if (shard.error().code == ENOENT) {
      return std::unexpected(StorageError::not_found(std::string(hash)));
    }
    return std::unexpected(folder_error(*fs_, "blob read", shard.error()));
  }
  // The block closes the shard's handle as soon as the file is in memory, before any decryption.
  auto file = [&] {
    platform::DirCloser closer(*fs_, shard->handle);
    return fs_->read_file_at(*shard, place->second);
  }();
  if (!file) {
    if (file.error().code == ENOENT) {
      return std::unexpected(StorageError::not_found(std::string(hash)));
    }
    return std::unexpected(message("blob read", file.error()));
  }

  std::string record;
  if (key_ == nullptr) {
    record = std::move(*file);
  } else {
    // Without this check the unsigned subtraction below would wrap to a huge size for a file under
    // 40 bytes.
    if (file->size() < kNonceBytes + kTagBytes) {
      return std::unexpected(StorageError::message("blob truncated"));
    }
    const auto* in = reinterpret_cast<const unsigned char*>(file->data());
    record.resize(file->size() - kNonceBytes - kTagBytes);
    unsigned long long record_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(record.data()), &record_len, nullptr, in + kNonceBytes,
            file->size() - kNonceBytes, nullptr, 0, in, key_.get()) != 0) {
      // Another key, a damaged file and a plain file all fail alike.
      return std::unexpected(StorageError::message("aead decrypt: authentication failed"));
    }
  }

  if (record.size() < 2) return std::unexpected(StorageError::message("blob payload too short"));
  // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
  // extend its sign into the upper bits. 0x01 0x2c reads as 256 + 44 = 300.
  const size_t mime_len =
      (static_cast<size_t>(static_cast<uint8_t>(record[0])) << 8) | static_cast<uint8_t>(record[1]);
  // An exact match passes and yields a blob with no bytes, which is what writing an empty one
  // produces.
  if (record.size() < 2 + mime_len) {
    return std::unexpected(StorageError::message("blob mime header corrupt"));
  }
  Blob blob;
  blob.content_type = record.substr(2, mime_len);
  if (!platform::is_valid_utf8(blob.content_type)) blob.content_type = kFallbackMime;
  blob.bytes.assign(record.begin() + static_cast<std::ptrdiff_t>(2 + mime_len), record.end());
  return blob;
}

// Succeeds when shard or file is already gone, so it can be repeated. The shard folder stays, even
// if this was its last blob.
StorageResult<void> BlobStore::delete_blob(std::string_view hash) const {
  auto place = shard_and_name(hash);
  if (!place) return std::unexpected(std::move(place.error()));
  auto shard = open_below(place->first, false);
  if (!shard) {
    if (shard.error().code == ENOENT) return {};
    return std::unexpected(folder_error(*fs_, "blob delete", shard.error()));
  }
  platform::DirCloser closer(*fs_, shard->handle);
  auto removed = fs_->remove_at(shard->handle, place->second, false);
  if (!removed && removed.error().code != ENOENT) {
    return std::unexpected(message("blob delete", removed.error()));
  }
  return {};
}

// Collects names without opening a blob, so a listed hash may still fail to read. A folder that
// fails for a reason other than those skipped below fails the whole call, and no partial list is
// returned.
StorageResult<std::vector<std::string>> BlobStore::list_hashes() const {
  std::vector<std::string> hashes;
  auto blobs = open_below("", false);
  if (!blobs) {
    if (blobs.error().code == ENOENT) return hashes;
    return std::unexpected(folder_error(*fs_, "blob list", blobs.error()));
  }
  platform::DirCloser closer(*fs_, blobs->handle);
  auto shards = fs_->list_dir_at(blobs->handle);
  if (!shards) return std::unexpected(message("blob list", shards.error()));
  // The emptiness test is needed because all_of is true for an empty range, as with a file named
  // just ".bin".
  const auto is_hex_name = [](std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), is_hex_digit);
  };
  for (const platform::DirEntry& shard : *shards) {
    if (shard.name.size() != 2 || !is_hex_name(shard.name)) continue;
    auto inner = fs_->open_dir_at(blobs->handle, shard.name);
    if (!inner) {
      // Not a folder, or a link, which is never entered.
      if (inner.error().code == ENOTDIR || inner.error().code == ELOOP) continue;
      return std::unexpected(message("blob list", inner.error()));
    }
    // Closes at the end of each round, so no more than one shard is open at a time beside the
    // blobs folder.
    platform::DirCloser inner_closer(*fs_, *inner);
    auto files = fs_->list_dir_at(*inner);
    if (!files) return std::unexpected(message("blob list", files.error()));
    for (const platform::DirEntry& file : *files) {
      std::string_view name = file.name;
      if (!name.ends_with(".bin")) continue;
      name.remove_suffix(4);
      // In shard "ab", "abc1.bin" counts while "cdc1.bin" is skipped, since a lookup of "cdc1"
      // would go to shard "cd". The prefix also rules out one-digit names.
      if (!is_hex_name(name) || !name.starts_with(shard.name)) continue;
      hashes.push_back(platform::lower_ascii(name));
    }
  }
  return hashes;
}

}  // namespace quillory::storage
