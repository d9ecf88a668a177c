/*
 * Checks plug-in ids, versions and manifests, and opens or removes folders below a vault's plug-in
 * root. Path text and folder access are kept apart: plugin_dir only builds a string, while
 * remove_tree and clear_plugin_dir work on a name relative to an open folder, such as the one
 * open_plugins_root returns. The id rule and the reserved id are separate tests, and plugin_dir
 * makes only the first, so a caller that must spare the publisher's folder has to ask for both.
 */
#include "archive/plugin_rules.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "ipc/record_text.h"
#include "platform/app_folders.h"

namespace quillory::archive {
namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A decimal number of ASCII digits only, fitting 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The 64-bit sum cannot wrap, because the check after each digit keeps it within 32 bits before
  // the next multiplication. "4294967295" passes and "4294967296" fails at its last digit.
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Unicode white space as UTF-8 sequences, beyond the ASCII ones.
bool is_unicode_space_at(std::string_view s, size_t i, size_t& len) {
  // The caller must keep `i` below the size of `s`; `len` is set only when the answer is true.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    len = 1;
    return true;
  }
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view sp : kSpaces) {
    // substr shortens at the end of the text, so a sequence cut off there compares unequal instead
    // of reading past it.
    if (s.substr(i, sp.size()) == sp) {
      len = sp.size();
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  size_t len = 0;
  while (!s.empty() && is_unicode_space_at(s, 0, len)) s.remove_prefix(len);
  // Trailing: scan from the front, remembering where the last non-space run ended.
  size_t end = 0;
  // Going forward steps over multi-byte spaces whole. For "a b " `end` moves to 1, then to 3, and
  // the final space leaves it there, so inner spaces survive.
  for (size_t i = 0; i < s.size();) {
    if (is_unicode_space_at(s, i, len)) {
      i += len;
    } else {
      ++i;
      end = i;
    }
  }
  return s.substr(0, end);
}

namespace {

const ipc::RecordLayout<PluginManifest>& manifest_layout() {
  using ipc::Presence;
  // Built once, on the first call. The field order is also the order of values in a manifest
  // written as an array, so moving a line changes what such manifests mean.
  static const ipc::RecordLayout<PluginManifest> layout{
      "PluginManifest",
      {
          ipc::field("id", &PluginManifest::id, ipc::read_string),
          ipc::field("name", &PluginManifest::name, ipc::read_string),
          ipc::field("version", &PluginManifest::version, ipc::read_string),
          ipc::field("minAppVersion", &PluginManifest::min_app_version, ipc::read_opt_string,
                     Presence::kDefault),
          ipc::field("_description", &PluginManifest::description, ipc::read_opt_string,
                     Presence::kDefault),
          ipc::field("_author", &PluginManifest::author, ipc::read_opt_string, Presence::kDefault),
      }};
  return layout;
}

}  // namespace

bool is_valid_plugin_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  if (id[0] == '_' || id[0] == '-') return false;
  for (char c : id) {
    // Dots and path separators fail here, so an accepted id is a single path component and never
    // "..", which plugin_dir relies on when it joins the id.
    if (!is_id_char(c)) return false;
  }
  return true;
}

std::expected<void, std::string> refuse_reserved_plugin_id(std::string_view id) {
  if (id == platform::kLocalPublisherId) {
    return std::unexpected(
        fmt::format("plugin id '{}' is reserved for the local HTML publisher's settings", id));
  }
  return {};
}

std::string plugins_root(std::string_view vault_path) {
  return platform::join_path(platform::join_path(vault_path, ".quillory"), "plugins");
}

std::expected<std::string, std::string> plugin_dir(platform::Fs& fs, std::string_view vault_path,
                                                   std::string_view id) {
  if (!is_valid_plugin_id(id)) return std::unexpected(fmt::format("invalid plugin id '{}'", id));
  if (!fs.is_dir(vault_path)) {
    return std::unexpected(fmt::format("vault path is not a directory: {}", vault_path));
  }
  return platform::join_path(plugins_root(vault_path), id);
}

platform::FsResult<platform::OpenDir> open_plugins_root(platform::Fs& fs,
                                                        std::string_view vault_path, bool create) {
  auto vault = fs.open_dir(vault_path);
  if (!vault) return std::unexpected(std::move(vault.error()));
  platform::DirCloser closer(fs, *vault);
  // This relative path must name the same folder as plugins_root. The vault's handle is needed
  // only for this step; the returned one stays open.
  auto root = fs.open_dir_below(platform::OpenDir{*vault, std::string(vault_path)},
                                ".quillory/plugins", create);
  if (!root) return std::unexpected(std::move(root.error()));
  return root;
}

std::expected<void, std::string> remove_tree(platform::Fs& fs, const platform::OpenDir& dir,
                                             std::string_view name) {
  // lstat describes a link itself, so a link with a missing target is still found and removed.
  auto st = fs.lstat_at(dir.handle, name);
  if (!st) {
    if (st.error().code == ENOENT) return {};
    return std::unexpected(st.error().message());
  }
  if (st->type != platform::FileType::kDirectory && st->type != platform::FileType::kSymlink) {
    return std::unexpected(platform::errno_text(ENOTDIR));
  }
  if (auto r = fs.remove_all_at(dir, name); !r) return std::unexpected(r.error().message());
  return {};
}

std::expected<void, std::string> clear_plugin_dir(platform::Fs& fs, const platform::OpenDir& dir,
                                                  std::string_view name) {
  if (auto r = remove_tree(fs, dir, name); !r) {
    return std::unexpected("failed to clear existing plugin dir: " + r.error());
  }
  return {};
}

std::optional<PluginVersion> parse_plugin_version(std::string_view text) {
  // The suffix goes before trimming, so "1.2 -beta" also loses the space before the dash.
  // Pre-releases therefore compare equal to their release.
  text = text.substr(0, text.find_first_of("+-"));
  text = trim_space(text);
  if (text.empty()) return std::nullopt;
  std::array<std::string_view, 3> parts{};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    parts[i] = text.substr(0, dot);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  const auto major = parse_u32(parts[0]);
  if (!major) return std::nullopt;
  return PluginVersion{*major, parse_u32(parts[1]).value_or(0), parse_u32(parts[2]).value_or(0)};
}

std::expected<PluginManifest, std::string> read_plugin_manifest_json(std::string_view text) {
  return ipc::record_from_json_text(text, ipc::TextRecord<PluginManifest>{manifest_layout()});
}

}  // namespace quillory::archive
