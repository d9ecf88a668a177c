/*
 * Pins the exact display text and the short code of storage errors. Both tests build errors
 * through the StorageError factories and compare whole strings, so any change of wording or code
 * fails here. The text is for people and may vary within a kind, while the code depends on the
 * kind alone.
 */
#include "storage/storage_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillory::storage {
namespace {

// Where a factory adds a fixed prefix, the argument follows it unchanged: migration(2, "boom")
// gives "Migration error v2: boom". message() adds nothing, and a text given to wrong_passphrase()
// replaces its default entirely. The io_errno row expects the system's own wording for ENOENT plus
// its number, 2.
TEST(StorageErrorTest, DisplayTexts) {
  const struct {
    StorageError error;
    const char* expected;
  } cases[] = {
      {StorageError::not_found("/a.md"), "Not found: /a.md"},
      {StorageError::already_exists("/b"), "Already exists: /b"},
      {StorageError::permission_denied("x"), "Permission denied: x"},
      {StorageError::io("stream did not contain valid UTF-8"),
       "IO error: stream did not contain valid UTF-8"},
      {StorageError::database("no such table: files"), "Database error: no such table: files"},
      {StorageError::migration(2, "boom"), "Migration error v2: boom"},
      {StorageError::migration(10, "x"), "Migration error v10: x"},
      {StorageError::invalid_path("C:\\v\\a", "no file name"),
       "Invalid path 'C:\\v\\a': no file name"},
      {StorageError::wrong_passphrase(), "Wrong passphrase"},
      {StorageError::encryption_not_enabled(), "Encryption not enabled"},
      {StorageError::incompatible_config("cipher"), "Incompatible config: cipher"},
      {StorageError::blob_unavailable(), "Blob store is not available in this backend"},
      {StorageError::message("poisoned lock: another task failed inside"),
       "poisoned lock: another task failed inside"},
      {StorageError::io_errno(ENOENT), "IO error: No such file or directory (os error 2)"},
      {StorageError::wrong_passphrase("Incorrect passphrase"), "Incorrect passphrase"},
      {StorageError::changed_on_disk("/v/a.md"), "Changed on disk since it was read: /v/a.md"},
      {StorageError::gone_from_disk("/v/a.md"), "No longer on disk: /v/a.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_display(), c.expected);
  }
}

// The codes the page switches on: one for each kind, whatever the text.
TEST(StorageErrorTest, CodesNameTheKind) {
  EXPECT_EQ(StorageError::not_found("x").code(), "not_found");
  EXPECT_EQ(StorageError::invalid_path("x", "y").code(), "invalid_path");
  // The custom text changes what is displayed but not the code.
  EXPECT_EQ(StorageError::wrong_passphrase("Incorrect passphrase").code(), "wrong_passphrase");
  EXPECT_EQ(StorageError::changed_on_disk("x").code(), "changed_on_disk");
  EXPECT_EQ(StorageError::gone_from_disk("x").code(), "gone_from_disk");
  EXPECT_EQ(StorageError::message("x").code(), "message");
}

}  // namespace
}  // namespace quillory::storage
