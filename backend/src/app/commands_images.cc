// Image commands: vault files as bytes, image blobs and fetching images from the web.
#include "app/command_table.h"
#include "platform/runtime.h"
#include "vault/image_commands.h"

namespace quillory::app {
namespace {

using storage::StorageProvider;

// Runs an image body with the storage lock held from its first provider call to its
// last, so a blob write, deletion or promotion never overlaps another storage command.
template <class F>
auto with_storage(AppContext& ctx, F&& body) -> std::invoke_result_t<F, const StorageProvider&> {
  auto guard = ctx.storage.lock();
  if (!guard) return std::unexpected(guard.error());
  return body(static_cast<const StorageProvider&>(***guard));
}

}  // namespace

std::vector<Command> image_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      {"read_file_bytes", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         return answer(call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return vault::read_file_bytes(p, path); }));
       }},
      {"write_image_blob", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(hash, call.args.required("hash", ipc::read_string));
         // Decoded so that a call without it is refused; the hash alone names the blob.
         QUILLORY_ARG(file_path, call.args.required("filePath", ipc::read_string));
         QUILLORY_ARG(mime, call.args.required("mime", ipc::read_string));
         QUILLORY_ARG(bytes, call.args.required("bytes", ipc::read_bytes));
         QUILLORY_UNLOCKED(call);
         (void)file_path;
         return answer(with_storage(call.ctx, [&](const StorageProvider& p) {
           return vault::write_image_blob(p, hash, bytes, mime);
         }));
       }},
      {"delete_image_blob", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(hash, call.args.required("hash", ipc::read_string));
         QUILLORY_ARG(file_path, call.args.required("filePath", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         (void)file_path;
         return answer(with_storage(call.ctx, [&](const StorageProvider& p) {
           return vault::delete_image_blob(p, hash);
         }));
       }},
      {"promote_image_to_file_entry", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(hash, call.args.required("hash", ipc::read_string));
         QUILLORY_ARG(dest, call.args.required("destAbsPath", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         return answer(with_storage(call.ctx, [&](const StorageProvider& p) {
           return vault::promote_image_to_file_entry(p, hash, dest);
         }));
       }},
      {"fetch_image_bytes", kConcurrent, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(url, call.args.required("url", ipc::read_string));
         vault::CommandResult<vault::ImageFetchResult> fetched;
         // Up to ten seconds on the network: the runtime lends the worker's other
         // tasks to another thread meanwhile.
         platform::block_in_place([&] { fetched = vault::fetch_image_bytes(url); });
         return answer(fetched);
       }},
  };
}

}  // namespace quillory::app
