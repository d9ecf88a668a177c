// The local HTML publisher's settings: one record per vault, kept as
// "<vault>/.quillory/plugins/quillory-local-html-publisher/settings.json", and the
// vault the publisher works on.
//
// Every operation reads the file afresh; nothing is cached. Thread rule: stateless
// functions; a save replaces the file by rename, so a reader sees a whole record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/error_code.h"
#include "ipc/value_reader.h"
#include "ipc/value_writer.h"
#include "markdown/md_options.h"
#include "platform/fs.h"
#include "publish/destination_records.h"
#include "publish/error.h"

namespace quillory::publish {

// The member initialisers are the defaults of keys a record leaves out.
struct LocalHtmlSettings {
  uint32_t schema_version = 1;
  std::optional<std::string> destination_path;  // none: no destination configured
  bool flat_layout = false;                     // "<slug>.html" instead of "<slug>/index.html"
  bool auto_index = true;
  bool auto_feed = true;
  // Stored and returned only: note pages always resolve wikilinks when they can.
  markdown::WikilinkMode wikilink_mode = markdown::WikilinkMode::kLinkIfResolved;
  bool respect_drafts = true;  // collections leave out notes tagged "draft"
  std::optional<std::string> site_title;
  std::optional<std::string> site_url;
  std::optional<std::string> site_description;
  std::optional<std::string> default_og_image;
  // none: copy sources only when the destination lies in a repository.
  std::optional<bool> export_source_markdown;
  bool operator==(const LocalHtmlSettings&) const = default;
};

// The object form (every key optional, a key outside the twelve refused) or the
// array form (at most twelve values in field order); anything else is refused as
// "invalid type: {}, expected struct LocalHtmlSettings".
[[nodiscard]] ipc::Read<LocalHtmlSettings> local_html_settings_from_value(const ipc::Json& value);
// The same rules over a file's text, refusing a key given twice.
[[nodiscard]] ipc::Read<LocalHtmlSettings> local_html_settings_from_json(std::string_view text);

// Twelve keys in declared order, optional values as null.
void to_json(ipc::OrderedJson& out, const LocalHtmlSettings& settings);

// Where the publishing commands work: the vault of this run, whether the user chose
// a folder for a site (picked in a folder dialog of this run, or a place the command
// tool's command line names: `chosen_folder` answers where it led when chosen), and
// the destinations this install recorded from such picks (none: nothing was
// recorded, or is).
struct Places {
  std::string vault;
  std::function<std::optional<std::string>(std::string_view)> chosen_folder;
  std::optional<DestinationRecords> records;
  // The lock's refusal while the vault is locked: every command that reads or writes
  // the vault or its settings answers it in place of its work.
  std::optional<ipc::Refusal> locked;
};

// Two folder path texts that name the same folder once ".", ".." and repeated or
// trailing "/" are resolved lexically.
bool same_folder(std::string_view a, std::string_view b);

// The publishing commands' rule for the destination that the vault's settings name
// (destination_records.h): the default destination (the documents folder as its links
// lead, and in it the folder "blog", never a link), a folder chosen in this run, or
// one that `places` records for its vault. REQUIRES: `fs` and `places` outlive it.
DestinationRule user_destinations(platform::Fs& fs, const Places& places);

// The vault of `places` for a command that reads or writes it: the lock's refusal
// while it is locked, and one (code other) when it is empty or relative, where the
// publisher would otherwise read and write below whatever the working folder is.
[[nodiscard]] std::expected<std::string, ipc::Refusal> current_vault(const Places& places);

// "<documents>/blog", else "./blog" when no home folder is known.
std::string default_destination_path(platform::Fs& fs);

std::string local_html_settings_path(std::string_view vault);

// The defaults a vault without a settings file has: as LocalHtmlSettings{}, with the
// default destination.
LocalHtmlSettings default_local_html_settings(platform::Fs& fs);

struct LoadedSettings {
  LocalHtmlSettings settings;
  // Set when a settings file exists but cannot be used (unreadable, not UTF-8, not a
  // settings record): the defaults stand in, and this says why and where the damaged
  // text was copied ("settings-corrupt-<seconds>.json" in ".bak" beside the file).
  std::optional<std::string> damage;

  // The settings, or the damage as a Schema error: publishing must not silently
  // fall back to the default destination.
  [[nodiscard]] Expected<LocalHtmlSettings> intact() const;
};

// Reads the vault's settings; a schema_version of 0 reads as 1. Never fails and
// never writes the settings file; a damaged one is copied aside (failures of the
// copy are reported in `damage`).
LoadedSettings load_local_html_settings(platform::Fs& fs, std::string_view vault);

// Replaces the settings file with the pretty form of `settings`, creating its folder;
// refuses to create or write through a symbolic link below the vault. The old file
// stays whole on failure.
[[nodiscard]] Expected<void> save_local_html_settings(platform::Fs& fs, std::string_view vault,
                                                      const LocalHtmlSettings& settings);

// `site_title` trimmed when not blank, else the destination folder's name, else "Blog".
std::string site_title_or_default(const LocalHtmlSettings& settings);

}  // namespace quillory::publish
