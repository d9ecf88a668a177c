/*
 * Reads, checks and writes a vault's settings record, and decides which destination folder those
 * settings may name. One field layout drives both readers, and to_json must mirror it so that a
 * saved file loads again. Loading hands back a record together with a possible damage text, which
 * intact() turns into an error for callers that must not go on with defaults. user_destinations
 * tries the default folder, then a folder chosen in this run, then the recorded ones; the first
 * that answers wins.
 */
#include "publish/settings.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "ipc/record_text.h"
#include "markdown/text_util.h"
#include "platform/app_folders.h"
#include "platform/own_folder.h"
#include "platform/utf8.h"
#include "publish/files.h"
#include "publish/records.h"
#include "publish/text.h"

namespace quillory::publish {

using ipc::field;
using ipc::Presence;

namespace {

constexpr std::string_view kSettingsFolder = ".quillory/plugins/quillory-local-html-publisher";
static_assert(kSettingsFolder.ends_with(platform::kLocalPublisherId));
// The same folder and file within the vault's own folder.
constexpr std::string_view kOwnSettingsFile = "plugins/quillory-local-html-publisher/settings.json";
// sizeof counts the literal's closing zero, giving 10: the nine characters of ".quillory" and the
// slash after them. The rest must equal the folder part of kOwnSettingsFile, or messages would
// name one place while reads and writes used another.
static_assert(kSettingsFolder.substr(sizeof(".quillory")) ==
              kOwnSettingsFile.substr(0, kOwnSettingsFile.rfind('/')));

const ipc::RecordLayout<LocalHtmlSettings>& settings_layout() {
  using S = LocalHtmlSettings;
  constexpr Presence d = Presence::kDefault;
  // The order here is also the order of the array form's values, so a field inserted in the middle
  // would shift existing arrays into the wrong members.
  static const ipc::RecordLayout<S> layout{
      "LocalHtmlSettings",
      {
          field("schema_version", &S::schema_version, ipc::read_u32, d),
          field("destination_path", &S::destination_path, ipc::read_opt_path, d),
          field("flat_layout", &S::flat_layout, ipc::read_bool, d),
          field("auto_index", &S::auto_index, ipc::read_bool, d),
          field("auto_feed", &S::auto_feed, ipc::read_bool, d),
          field("wikilink_mode", &S::wikilink_mode, markdown::read_wikilink_mode, d),
          field("respect_drafts", &S::respect_drafts, ipc::read_bool, d),
          field("site_title", &S::site_title, ipc::read_opt_string, d),
          field("site_url", &S::site_url, ipc::read_opt_string, d),
          field("site_description", &S::site_description, ipc::read_opt_string, d),
          field("default_og_image", &S::default_og_image, ipc::read_opt_string, d),
          field("export_source_markdown", &S::export_source_markdown, ipc::read_opt_bool, d),
      },
      /*deny_unknown_fields=*/true};
  return layout;
}

// Copies a damaged settings text into ".bak" beside the file; answers what became of it.
std::string set_aside(platform::Fs& fs, std::string_view vault, std::string_view text) {
  const std::string_view folder = kOwnSettingsFile.substr(0, kOwnSettingsFile.rfind('/'));
  auto dir = platform::open_own_dir(fs, vault, platform::join_path(folder, ".bak"), true);
  if (!dir) return "setting a copy aside failed: " + dir.error().text;
  platform::DirCloser closer(fs, dir->handle);
  auto copy = set_aside_copy(fs, *dir, "settings", text);
  if (!copy) {
    return fmt::format("setting a copy aside in {} failed: {}", dir->path,
                       display_publish_error(copy.error()));
  }
  return "a copy was set aside as " + *copy;
}

}  // namespace

ipc::Read<LocalHtmlSettings> local_html_settings_from_value(const ipc::Json& value) {
  return ipc::read_record(value, settings_layout());
}

ipc::Read<LocalHtmlSettings> local_html_settings_from_json(std::string_view text) {
  return ipc::record_from_json_text(text, ipc::TextRecord<LocalHtmlSettings>{settings_layout()});
}

// The keys must be those of settings_layout: it refuses unknown ones, so a key written here and
// absent there would make the next load report the saved file as damaged.
void to_json(ipc::OrderedJson& out, const LocalHtmlSettings& s) {
  out = ipc::OrderedJson{{"schema_version", s.schema_version},
                         {"destination_path", ipc::opt_json(s.destination_path)},
                         {"flat_layout", s.flat_layout},
                         {"auto_index", s.auto_index},
                         {"auto_feed", s.auto_feed},
                         {"wikilink_mode", markdown::wikilink_mode_name(s.wikilink_mode)},
                         {"respect_drafts", s.respect_drafts},
                         {"site_title", ipc::opt_json(s.site_title)},
                         {"site_url", ipc::opt_json(s.site_url)},
                         {"site_description", ipc::opt_json(s.site_description)},
                         {"default_og_image", ipc::opt_json(s.default_og_image)},
                         {"export_source_markdown", ipc::opt_json(s.export_source_markdown)}};
}

std::expected<std::string, ipc::Refusal> current_vault(const Places& places) {
  // The lock is asked first, so a locked vault answers with the lock's refusal even when its path
  // is unusable too.
  if (places.locked) return std::unexpected(*places.locked);
  if (auto problem = platform::vault_path_problem(places.vault)) {
    return std::unexpected(ipc::Refusal{ipc::ErrorCode::kOther,
                                        display_publish_error(PublishError::schema(*problem))});
  }
  return places.vault;
}

std::string default_destination_path(platform::Fs& fs) {
  auto docs = platform::documents_dir(fs);
  return docs ? platform::join_path(*docs, "blog") : std::string("./blog");
}

bool same_folder(std::string_view a, std::string_view b) {
  const auto normal = [](std::string_view path) {
    // "/srv/./site//a/.." becomes "/srv/site/" here, and the loop below then gives "/srv/site".
    // Its size test keeps the root "/" from becoming empty.
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return normal(a) == normal(b);
}

DestinationRule user_destinations(platform::Fs& fs, const Places& places) {
  return [&fs, &places](std::string_view dest) -> DestinationPlace {
    const std::string default_dest = default_destination_path(fs);
    // The fallback "./blog" is relative, so it does not pass as the default and needs a pick or a
    // record like other folders.
    if (same_folder(dest, default_dest) && default_dest.starts_with('/')) {
      const size_t slash = default_dest.rfind('/');
      // Only the parent's links are resolved: in "/home/u/Documents/blog" the slash is at 17, so
      // "/home/u/Documents/" is resolved and "blog" is appended unresolved, leaving a link of that
      // name for SiteFolder::open to refuse. Keeping the slash makes the parent of "/blog" come
      // out as "/", not as empty text.
      return platform::join_path(platform::resolve_path(fs, default_dest.substr(0, slash + 1)),
                                 default_dest.substr(slash + 1));
    }
    // Calling an empty std::function throws, hence the test before the call.
    if (places.chosen_folder) {
      if (auto chosen = places.chosen_folder(dest)) return std::move(*chosen);
    }
    if (places.records) {
      auto recorded = places.records->place(places.vault, dest);
      if (recorded) return std::move(*recorded);
      // An empty error text falls through to the general refusal below; any other is returned as
      // it is.
      if (!recorded.error().empty()) return std::unexpected(std::move(recorded.error()));
    }
    return std::unexpected(fmt::format(
        "the publishing destination {} that the vault's settings name was not picked on this "
        "computer: pick the folder again in the folder dialog",
        dest));
  };
}

std::string local_html_settings_path(std::string_view vault) {
  return platform::join_path(platform::join_path(vault, kSettingsFolder), "settings.json");
}

// Only a vault without usable settings gets this destination. A valid file that leaves out
// destination_path keeps it unset.
LocalHtmlSettings default_local_html_settings(platform::Fs& fs) {
  LocalHtmlSettings settings;
  settings.destination_path = default_destination_path(fs);
  return settings;
}

Expected<LocalHtmlSettings> LoadedSettings::intact() const {
  if (damage) return std::unexpected(PublishError::schema(*damage));
  return settings;
}

LoadedSettings load_local_html_settings(platform::Fs& fs, std::string_view vault) {
  const std::string path = local_html_settings_path(vault);
  LoadedSettings out{default_local_html_settings(fs), std::nullopt};
  // Never through a link, which could stand for any file of the user's.
  auto text = platform::read_own_file(fs, vault, kOwnSettingsFile);
  if (!text) {
    // No file means defaults; a file that is there but cannot be read is damage, or
    // publishing would quietly go to the default folder instead of the chosen one.
    if (!text.error().missing()) {
      out.damage =
          fmt::format("publisher settings file {} cannot be read: {}", path, text.error().text);
    }
    return out;
  }
  std::string reason;
  if (!platform::is_valid_utf8(*text)) {
    reason = "stream did not contain valid UTF-8";
  } else if (auto read = local_html_settings_from_json(*text)) {
    if (read->schema_version == 0) read->schema_version = 1;
    out.settings = std::move(*read);
    return out;
  } else {
    reason = read.error();
  }
  // The copy is made from the text already in memory, and its outcome, good or bad, becomes the
  // end of the message. The settings returned are still the defaults.
  out.damage = fmt::format("publisher settings file {} is damaged ({}); {}", path, reason,
                           set_aside(fs, vault, *text));
  return out;
}

Expected<void> save_local_html_settings(platform::Fs& fs, std::string_view vault,
                                        const LocalHtmlSettings& settings) {
  // The text is complete before the file is touched, so a record that cannot be serialized leaves
  // the old file alone.
  auto text = serialize_json(ipc::OrderedJson(settings), JsonForm::kPretty);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = platform::write_own_file(fs, vault, kOwnSettingsFile, *text); !written) {
    return std::unexpected(PublishError::io(std::move(written.error().text)));
  }
  return {};
}

std::string site_title_or_default(const LocalHtmlSettings& settings) {
  if (settings.site_title) {
    const std::string_view title = markdown::trim_white_space(*settings.site_title);
    if (!title.empty()) return std::string(title);
  }
  if (settings.destination_path) {
    std::string_view path = *settings.destination_path;
    // Finds the last real folder name: "/srv/blog/./" loses its slash, then the ".", then another
    // slash, and gives "blog". Each further pass starts from a shorter path, so the loop ends.
    while (true) {
      while (!path.empty() && path.back() == '/') path.remove_suffix(1);
      const size_t slash = path.rfind('/');
      const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
      if (name == ".") {
        path.remove_suffix(1);
        continue;
      }
      // An empty name (the path was "/" or blank), ".." or bytes that are not UTF-8 cannot serve
      // as a title, so these end in "Blog".
      if (!name.empty() && name != ".." && platform::is_valid_utf8(name)) return std::string(name);
      break;
    }
  }
  return "Blog";
}

}  // namespace quillory::publish
