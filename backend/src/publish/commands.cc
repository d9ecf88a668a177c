/*
 * Carries out the publishing commands: each handler turns decoded arguments and the current vault
 * into a call on the settings, manifest or publisher code and its outcome into JSON or a refusal.
 * Handlers that take arguments read them before they look up the vault, so a bad argument is
 * reported first. Except for the default destination, every command needs a vault and passes on
 * the lookup's own error. The handlers keep no state between calls; settings and manifests are
 * loaded through the given Fs each time.
 */
#include "publish/commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "platform/utf8.h"
#include "publish/destination.h"
#include "publish/hosted_stub.h"
#include "publish/local_publisher.h"
#include "publish/manifest_store.h"
#include "publish/settings.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

// Builds the error side of a CommandResult, so a handler can return it directly.
std::unexpected<ipc::Refusal> refuse(ipc::ErrorCode code, std::string text) {
  return std::unexpected(ipc::Refusal{code, std::move(text)});
}

// Failures of the publishing code all go out as kOther; the displayed text is what tells them
// apart.
std::unexpected<ipc::Refusal> fail(const PublishError& error) {
  return refuse(ipc::ErrorCode::kOther, display_publish_error(error));
}

std::unexpected<ipc::Refusal> fail(std::string text) {
  return refuse(ipc::ErrorCode::kOther, std::move(text));
}

// Starts from an explicit array, so an empty vector answers an empty list and not null.
template <class T>
ipc::OrderedJson json_list(const std::vector<T>& items) {
  ipc::OrderedJson out = ipc::OrderedJson::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

// Binds the checked vault folder to `var`, or answers its error.
#define QUILLORY_VAULT(var, places)                                               \
  auto var##_checked_ = current_vault(places);                                    \
  if (!var##_checked_) return std::unexpected(std::move(var##_checked_.error())); \
  const std::string& var = *var##_checked_

// Binds a decoded argument to `var`, or answers the argument error.
#define QUILLORY_PUBLISH_ARG(var, expr)                                               \
  auto var##_read_ = (expr);                                                          \
  if (!var##_read_) return refuse(ipc::ErrorCode::kInvalidArgs, var##_read_.error()); \
  auto& var = *var##_read_

}  // namespace

CommandResult get_settings_command(platform::Fs& fs, const ipc::CommandArgs&,
                                   const Places& places) {
  // The macro contains a return: without a usable vault the handler ends on this line.
  QUILLORY_VAULT(vault, places);
  // A damaged file still answers the defaults here; publishing refuses it.
  return ipc::OrderedJson(load_local_html_settings(fs, vault).settings);
}

// The order matters: the destination is checked against the settings still on disk, then the new
// settings are saved, and the pick is recorded last. When recording fails the command answers an
// error although the settings have already been saved.
CommandResult set_settings_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                   const Places& places) {
  QUILLORY_PUBLISH_ARG(settings, args.required("settings", local_html_settings_from_value));
  QUILLORY_VAULT(vault, places);
  // The publisher deletes and replaces files in its destination: a new one is a folder
  // the user chose, or the default; the one the settings hold already stays.
  if (settings.destination_path) {
    const std::string& dest = *settings.destination_path;
    const auto same = [&](std::string_view other) { return same_folder(other, dest); };
    // Loaded before the save below, which would otherwise make every new destination look like one
    // already held.
    const LocalHtmlSettings now = load_local_html_settings(fs, vault).settings;
    const bool kept = now.destination_path && same(*now.destination_path);
    // Three ways to pass: the folder is the one already held, it is the default, or the user chose
    // it. `chosen_folder` may be unset, and then only the first two remain. Settings without a
    // destination skip this check altogether.
    if (!kept && !same(default_destination_path(fs)) &&
        !(places.chosen_folder && places.chosen_folder(dest))) {
      return refuse(
          ipc::ErrorCode::kNotChosen,
          fmt::format("the destination folder was not chosen in the folder dialog: {}", dest));
    }
  }
  if (auto saved = save_local_html_settings(fs, vault, settings); !saved) {
    return fail(saved.error());
  }
  // A folder the user picked stays the user's destination for this vault at later
  // starts too; one the settings file already held is recorded only by such a pick.
  if (settings.destination_path && places.records && places.chosen_folder) {
    // Yields nothing for a kept or default folder that was not picked, and then no record is
    // added.
    if (auto chosen = places.chosen_folder(*settings.destination_path)) {
      if (auto recorded = places.records->add(vault, *settings.destination_path, *chosen);
          !recorded) {
        return fail(recorded.error());
      }
    }
  }
  return nullptr;
}

CommandResult validate_destination_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                           const Places& places) {
  QUILLORY_PUBLISH_ARG(dest, args.required("dest", ipc::read_string));
  QUILLORY_VAULT(vault, places);
  // The verdict on the folder is the answer itself, whether good or bad; a refusal here comes from
  // the argument or the vault.
  return ipc::OrderedJson(validate_destination(fs, dest, vault));
}

CommandResult default_destination_command(platform::Fs& fs, const ipc::CommandArgs&,
                                          const Places&) {
  // A path is bytes and may not be UTF-8, so ill-formed parts become U+FFFD before the text goes
  // into JSON. The answer is thus a form to show, and can differ from the path on disk.
  std::string path = platform::utf8_lossy(default_destination_path(fs));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return ipc::OrderedJson(std::move(path));
}

CommandResult load_manifest_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                    const Places& places) {
  QUILLORY_PUBLISH_ARG(slug, args.required("slug", ipc::read_string));
  QUILLORY_VAULT(vault, places);
  auto manifest = ManifestStore(fs, vault).load(slug);
  // Two layers to unwrap: the outer one is a failed load, the inner one a manifest that is not
  // there. The second is no error and answers null.
  if (!manifest) return fail(manifest.error());
  if (!*manifest) return nullptr;
  return ipc::OrderedJson(**manifest);
}

CommandResult save_manifest_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                    const Places& places) {
  QUILLORY_PUBLISH_ARG(manifest, args.required("manifest", published_manifest_from_value));
  QUILLORY_VAULT(vault, places);
  // Stored under its own slug, exactly as received.
  if (auto saved = ManifestStore(fs, vault).save(manifest.slug, manifest); !saved) {
    return fail(saved.error());
  }
  return nullptr;
}

CommandResult delete_manifest_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                      const Places& places) {
  QUILLORY_PUBLISH_ARG(slug, args.required("slug", ipc::read_string));
  QUILLORY_VAULT(vault, places);
  // The store gets the current time from here instead of reading the clock itself, as
  // publish_note_stub does below.
  if (auto removed = ManifestStore(fs, vault).remove(slug, unix_time_secs()); !removed) {
    return fail(removed.error());
  }
  return nullptr;
}

CommandResult list_manifests_command(platform::Fs& fs, const ipc::CommandArgs&,
                                     const Places& places) {
  QUILLORY_VAULT(vault, places);
  auto manifests = ManifestStore(fs, vault).list();
  // An error of the store as a whole refuses the command; no partial list is answered.
  if (!manifests) return fail(manifests.error());
  return json_list(*manifests);
}

CommandResult note_stub_command(platform::Fs& fs, const ipc::CommandArgs& args,
                                const Places& places) {
  // Arguments are checked in this order, so with both wrong the caller hears about `notePath`.
  QUILLORY_PUBLISH_ARG(note_path, args.required("notePath", ipc::read_string));
  QUILLORY_PUBLISH_ARG(opts, args.required("opts", publish_options_from_value));
  QUILLORY_VAULT(vault, places);
  auto result = publish_note_stub(fs, vault, note_path, opts, unix_time_secs());
  if (!result) return fail(result.error());
  return ipc::OrderedJson(*result);
}

CommandResult status_command(platform::Fs& fs, const ipc::CommandArgs&, const Places& places) {
  QUILLORY_VAULT(vault, places);
  // status() has no error branch here: once the vault is known, this command gives an answer.
  return ipc::OrderedJson(LocalHtmlPublisher(fs, vault).status());
}

CommandResult list_local_command(platform::Fs& fs, const ipc::CommandArgs&, const Places& places) {
  QUILLORY_VAULT(vault, places);
  auto list = LocalHtmlPublisher(fs, vault).list_local_publications();
  if (!list) return fail(list.error());
  return json_list(*list);
}

// Opens the destination only after a chain of checks, each with its own message: intact settings,
// a destination set, an absolute path, an existing folder, and a place accepted by
// user_destinations. `open` runs last, so a refused path is not handed to it.
CommandResult open_destination_command(platform::Fs& fs, const ipc::CommandArgs&,
                                       const Places& places, const platform::FolderOpener& open) {
  auto vault = current_vault(places);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // Damaged settings would name the default folder, not the user's destination.
  auto settings = load_local_html_settings(fs, *vault).intact();
  if (!settings) return fail(settings.error().text);
  // Unset is an error here; the default folder is not put in its place.
  if (!settings->destination_path) return fail("destination_path not set");
  const std::string& dest = *settings->destination_path;
  // A relative path would depend on the working directory of the process.
  if (!dest.starts_with('/')) {
    return fail(fmt::format("destination {} is not an absolute path", dest));
  }
  auto st = fs.stat(dest);
  if (!st) {
    // A missing folder gets its own text, since the user can cure it by publishing; other stat
    // errors carry the system's message.
    if (st.error().code == ENOENT) {
      return fail(
          fmt::format("destination folder {} does not exist; publish something first", dest));
    }
    return fail(fmt::format("cannot open {}: {}", dest, st.error().message()));
  }
  // Without this test a path to a plain file would reach `open`.
  if (st->type != platform::FileType::kDirectory) {
    return fail(fmt::format("destination {} is not a folder", dest));
  }
  // Being in the settings file is not enough: user_destinations builds a check from `places`,
  // which is then applied to `dest`. Its refusal has the same code as an unchosen folder in
  // set_settings_command.
  if (auto place = user_destinations(fs, places)(dest); !place) {
    return refuse(ipc::ErrorCode::kNotChosen, std::move(place.error()));
  }
  if (auto opened = open(dest); !opened) return fail(std::move(opened.error()));
  return nullptr;
}

}  // namespace quillory::publish
