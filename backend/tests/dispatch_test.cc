/*
 * Runs the application's commands through dispatch_command and checks their answers, error codes,
 * threads, order and locking. The fixture joins a temporary vault folder and a provider that
 * records its calls into one AppContext, and its call method blocks until the command's callback
 * has delivered an answer. The provider's record shows whether a command got through or was
 * refused before it, and its hold and release let a test stop a command midway. Tests that must
 * destroy the context or give it a startup text build their own.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/image_scheme.h"
#include "platform/posix_fs.h"
#include "platform/runtime.h"
#include "recording_provider.h"

namespace quillory::app {
namespace {

using namespace std::chrono_literals;
using ipc::Json;

// Stands in for the application's window side. Events go nowhere and listeners are never called;
// only the exit code is kept, so quitting can be tested without ending the test process.
class RecordingHandle final : public AppHandle {
 public:
  void emit(std::string_view, const ipc::OrderedJson&) override {}
  uint64_t listen(std::string_view, std::function<void(const ipc::Json&)>) override { return 1; }
  void unlisten(uint64_t) override {}
  void exit(int code) override { exit_code = code; }
  // Atomic because quit_app sets it from a runtime thread while the test reads it. It starts at -1
  // so that an exit with 0 can be told from no exit at all.
  std::atomic<int> exit_code{-1};
};

// Each test gets a context of its own, so a vault locked or a storage lock poisoned in one test
// doesn't reach the next.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest()
      : provider_(std::make_shared<testing::RecordingProvider>()),
        vault_(make_temp_vault()),
        ctx_{fs_,
             handle_,
             {},
             storage::AppStorage(provider_),
             storage::LockStateManager({}),
             storage::DbState({vault_, std::nullopt, std::nullopt, false}),
             storage::StartupError(std::nullopt)} {}
  ~DispatchTest() override { std::filesystem::remove_all(vault_); }

  static std::string make_temp_vault() {
    // mkdtemp replaces the six X in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdispatch-XXXXXX").string();
    return mkdtemp(tmpl.data());
  }

  // Dispatches and waits for the answer; fails the test when none comes.
  Answer call(const std::string& name, Json args = Json::object()) {
    // Shared with the callback, so an answer that comes after the wait has been given up still
    // finds a promise to fill.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    const bool handled =
        dispatch_command(ctx_, name, ipc::Payload{std::move(args), std::nullopt},
                         [promise](Answer a) { promise->set_value(std::move(a)); });
    EXPECT_TRUE(handled) << name;
    if (!handled || future.wait_for(10s) != std::future_status::ready) return {false, "<none>"};
    return future.get();
  }

  // The order of these fields matters: ctx_ is built from the ones above it, and as the last one
  // it is destroyed first, while they still exist.
  platform::PosixFs fs_;
  RecordingHandle handle_;
  std::shared_ptr<testing::RecordingProvider> provider_;
  std::string vault_;
  AppContext ctx_;
};

struct Expected {
  const char* name;
  CommandKind kind;
};

constexpr CommandKind S = CommandKind::kOrdered;
constexpr CommandKind A = CommandKind::kConcurrent;

// Written out by hand rather than read from the command table, so that a command added, dropped or
// given another kind there has to be changed here too. The test of the runtime threads walks the
// same list.
const Expected kAllCommands[] = {
    {"greet", S},
    {"get_startup_error", S},
    {"list_font_families", A},
    {"publish_theme_css", S},
    {"init_vault", S},
    {"read_global_settings", S},
    {"write_global_settings", S},
    {"read_vault_settings", S},
    {"write_vault_settings", S},
    {"reset_to_filesystem", S},
    {"check_db_passphrase", A},
    {"compare_existing_db", A},
    {"use_existing_db", A},
    {"plan_db_to_fs", S},
    {"move_db_to_fs", S},
    {"unlock_db", A},
    {"lock_db", A},
    {"get_lock_status", A},
    {"export_db_to_fs", S},
    {"migrate_fs_to_db", S},
    {"quit_app", S},
    {"is_file", S},
    {"read_file", A},
    {"write_file", A},
    {"write_file_bytes", A},
    {"delete_file", A},
    {"create_dir_recursive", A},
    {"delete_dir", A},
    {"rename_file_cmd", A},
    {"move_files", A},
    {"read_directory", A},
    {"find_files", A},
    {"get_storage_info", A},
    {"get_file_metadata", A},
    {"set_file_metadata", A},
    {"read_file_bytes", A},
    {"write_image_blob", A},
    {"delete_image_blob", A},
    {"promote_image_to_file_entry", A},
    {"fetch_image_bytes", A},
    {"export_path_to_zip", A},
    {"import_zip_to_vault", A},
    {"install_plugin_from_zip", A},
    {"list_plugin_ids", A},
    {"read_plugin_file", A},
    {"uninstall_plugin", A},
    {"publish_md_to_html", A},
    {"publish_list_local", A},
    {"publish_load_manifest", A},
    {"publish_save_manifest", A},
    {"publish_delete_manifest", A},
    {"publish_note_stub", A},
    {"local_html_get_settings", S},
    {"local_html_set_settings", S},
    {"local_html_validate_destination", S},
    {"local_html_default_destination_path", S},
    {"local_html_status", A},
    {"local_html_list", A},
    {"local_html_publish_note", A},
    {"local_html_publish_collection", A},
    {"local_html_unpublish", A},
    {"local_html_open_destination", A},
};

TEST(CommandTable, HoldsExactlyTheApplicationsCommandsWithTheirKinds) {
  // The names in the list are all different, so equal sizes together with a successful lookup of
  // each name leave no room for an extra command.
  EXPECT_EQ(all_commands().size(), std::size(kAllCommands));
  for (const auto& e : kAllCommands) {
    const Command* c = find_command(e.name);
    // Stops the test for a missing name, as the next line reads through the pointer.
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->kind, e.kind) << e.name;
  }
}

// A storage error reaches the wire under its own kind's name.
TEST(ErrorCodes, StorageKindsKeepTheirNamesOnTheWire) {
  // Covers the kinds from 0 up to kTooLarge, which relies on their values having no gaps. A kind
  // placed after kTooLarge needs this bound moved.
  for (int k = 0; k <= static_cast<int>(storage::ErrorKind::kTooLarge); ++k) {
    const auto kind = static_cast<storage::ErrorKind>(k);
    EXPECT_EQ(ipc::code_name(code_of(kind)), storage::error_code(kind)) << k;
  }
}

TEST_F(DispatchTest, NamesMatchExactlyAndTheRestAreLeftToTheCaller) {
  // Near misses in case, spaces and length, the empty name and a plugin's command are all refused.
  // dispatch_command then returns false and leaves the callback uncalled, so the caller can answer
  // in its own way, for instance with command_not_found.
  for (const char* name : {"READ_FILE", "Read_file", "read_file ", " read_file", "read_fil",
                           "read_file_", "", "plugin:fs|read"}) {
    bool resolved = false;
    EXPECT_FALSE(dispatch_command(ctx_, name, {}, [&](Answer) { resolved = true; })) << name;
    EXPECT_FALSE(resolved) << name;
  }
  EXPECT_EQ(command_not_found("Read_file"), "Command Read_file not found");
}

// No command runs on the thread that dispatches it (the window's, in the desktop
// shell): each is answered from a thread of the shared runtime. An empty payload keeps
// each body harmless (most reject for their first argument).
TEST_F(DispatchTest, EveryCommandRunsOnTheRuntimeNeverOnTheCaller) {
  for (const auto& e : kAllCommands) {
    SCOPED_TRACE(e.name);
    struct Seen {
      std::thread::id thread;
      platform::Runtime* runtime = nullptr;
    };
    auto seen = std::make_shared<std::promise<Seen>>();
    auto future = seen->get_future();
    // The payload holds no arguments. An unhandled name ends the test here, before the wait for an
    // answer that wouldn't come.
    ASSERT_TRUE(dispatch_command(ctx_, e.name, {}, [seen](Answer) {
      // Both values are taken inside the callback, since only there is the answering thread the
      // current one.
      seen->set_value({std::this_thread::get_id(), platform::Runtime::current()});
    }));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto s = future.get();
    EXPECT_NE(s.thread, std::this_thread::get_id());
    // Compares addresses: the thread has to belong to the one shared runtime, not just to some
    // runtime.
    EXPECT_EQ(s.runtime, &platform::shared_runtime());
  }
}

// A call that comes after an ordered one finds it done, as when ordered commands ran
// on the caller's own thread.
TEST_F(DispatchTest, OrderedCommandsKeepTheCallOrder) {
  // Makes the provider stop inside is_file for the held path, which keeps an ordered command
  // running for as long as the test needs.
  provider_->hold();
  auto checked = std::make_shared<std::promise<Answer>>();
  dispatch_command(ctx_, "is_file",
                   {Json{{"path", std::string(testing::RecordingProvider::kHeldPath)}}, {}},
                   [checked](Answer a) { checked->set_value(std::move(a)); });
  // The second command is sent only once the first is known to be inside the provider, so the wait
  // below can't pass merely because is_file was slow to start.
  ASSERT_TRUE(provider_->wait_held());
  auto later = std::make_shared<std::promise<Answer>>();
  dispatch_command(ctx_, "get_startup_error", {},
                   [later](Answer a) { later->set_value(std::move(a)); });
  auto later_answer = later->get_future();
  // get_startup_error only answers a stored text and has no use for the held provider, so it is
  // the call order that keeps it from answering here.
  EXPECT_EQ(later_answer.wait_for(100ms), std::future_status::timeout);
  provider_->release();
  EXPECT_EQ(checked->get_future().get().json, "false");
  EXPECT_EQ(later_answer.get().json, "null");
}

TEST_F(DispatchTest, DecodingFailuresNameTheFirstBadArgument) {
  struct Case {
    const char* command;
    Json args;
    // Null where only the start of the rejection is checked and the rest of its wording is left
    // open.
    const char* rejection;
  };
  // The first two cases lack a required key. In the others a value doesn't fit: 256 is too large
  // for a byte, "abc" isn't a list of bytes, 5 isn't a description, one path isn't a list of
  // paths, and null isn't a name.
  const Case cases[] = {
      {"read_file", Json::object(),
       "invalid args `filePath` for command `read_file`: command read_file missing required key "
       "filePath"},
      {"rename_file_cmd",
       {{"newName", "x"}},
       "invalid args `filePath` for command `rename_file_cmd`: command rename_file_cmd missing "
       "required key filePath"},
      {"write_file_bytes", {{"filePath", "/vault/a"}, {"bytes", {1, 256}}}, nullptr},
      {"write_file_bytes", {{"filePath", "/vault/a"}, {"bytes", "abc"}}, nullptr},
      {"set_file_metadata", {{"filePath", "/vault/a"}, {"description", 5}}, nullptr},
      {"move_files", {{"filePaths", "/vault/a"}, {"destDir", "/vault/b"}}, nullptr},
      {"greet", {{"name", nullptr}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    if (c.rejection != nullptr) {
      // The answer is JSON, so the expected text is turned into a quoted and escaped JSON string
      // before the two are compared.
      EXPECT_EQ(a.json, Json(c.rejection).dump());
    } else {
      EXPECT_TRUE(a.json.starts_with("\"invalid args `")) << a.json;
    }
  }
  // Nothing reached the provider.
  EXPECT_TRUE(provider_->calls().empty());
}

TEST_F(DispatchTest, FileCommandsReachTheProviderWithTheirArguments) {
  EXPECT_EQ(call("write_file", {{"filePath", "/vault/a.md"}, {"text", "héllo"}}).json, "true");
  Answer read = call("read_file", {{"filePath", "/vault/a.md"}});
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.json, Json("héllo").dump());
  // Writing no bytes must still create the file, which the check of the provider's entries
  // confirms.
  EXPECT_EQ(call("write_file_bytes", {{"filePath", "/vault/e.bin"}, {"bytes", Json::array()}}).json,
            "true");
  EXPECT_TRUE(provider_->has("/vault/e.bin"));

  Answer missing = call("read_file", {{"filePath", "/vault/none.md"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"Not found: /vault/none.md\"");
  // Beside the text, the kind as the page switches on it; other rejections name theirs.
  EXPECT_EQ(missing.code, ipc::ErrorCode::kNotFound);
  EXPECT_EQ(call("read_file", {{"filePath", 1}}).code, ipc::ErrorCode::kInvalidArgs);

  // The commands treat backslashes differently. find_files and is_file hand the provider forward
  // slashes, so "\vault\a.md" arrives as /vault/a.md, while read_directory passes "/vault\sub" on
  // unchanged.
  call("find_files", {{"path", "C:\\vault\\sub"}, {"name", "Meeting Notes"}});
  call("read_directory", {{"dir", "/vault\\sub"}});
  EXPECT_EQ(call("is_file", {{"path", "\\vault\\a.md"}}).json, "true");
  call("set_file_metadata", {{"filePath", "/vault/a.md"}, {"description", "d"}});
  const auto calls = provider_->calls();
  // Searches the record instead of comparing it whole, because the earlier reads and writes are in
  // it too.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "search C:/vault/sub Meeting Notes"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "list_directory /vault\\sub"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "is_file /vault/a.md"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_item_metadata /vault/a.md d|<none>"),
            calls.end());

  // A file without metadata answers null as a whole. One with only a description answers an object
  // whose other fields are null.
  EXPECT_EQ(call("get_file_metadata", {{"filePath", "/vault/other.md"}}).json, "null");
  EXPECT_EQ(call("get_file_metadata", {{"filePath", "/vault/a.md"}}).json,
            R"({"description":"d","summary":null,"created_at":null,"updated_at":null})");
}

TEST_F(DispatchTest, MoveFilesStopsAtTheFirstFailure) {
  // An empty list succeeds without asking the provider for anything.
  EXPECT_EQ(call("move_files", {{"filePaths", Json::array()}, {"destDir", "/vault/d"}}).json,
            "true");
  EXPECT_TRUE(provider_->calls().empty());

  Answer a = call("move_files", {{"filePaths", {"/vault/a", "/vault/fail", "/vault/c"}},
                                 {"destDir", "/vault/d"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Not found: /vault/fail\"");
  // The files are moved one by one: /vault/a has moved, /vault/fail is refused and /vault/c is
  // never tried. No call moves /vault/a back, so a failed command can leave part of its files in
  // the new folder.
  EXPECT_EQ(provider_->calls(), (std::vector<std::string>{"move_entry /vault/a /vault/d",
                                                          "move_entry /vault/fail /vault/d"}));
}

// A provider call that throws is answered with a rejection, and the storage lock it
// held is poisoned from then on; quitting skips the flush and still exits.
TEST_F(DispatchTest, ThrowingBodyIsRejectedAndPoisonsTheStorageLock) {
  Answer crashed =
      call("read_file", {{"filePath", std::string(testing::RecordingProvider::kThrowPath)}});
  EXPECT_FALSE(crashed.ok);
  EXPECT_EQ(crashed.json, "\"command read_file failed: provider crashed\"");

  // The arguments hold both filePath and path, so that one set serves both commands. The path is
  // harmless this time: the refusal comes from the lock, not from the provider.
  for (const char* name : {"read_file", "is_file"}) {
    Answer a = call(name, {{"filePath", "/vault/a"}, {"path", "/vault/a"}});
    EXPECT_EQ(a.json, "\"poisoned lock: another task failed inside\"") << name;
  }
  EXPECT_EQ(call("get_storage_info").json, "\"poisoned lock: another task failed inside\"");
  EXPECT_EQ(call("quit_app").json, "null");
  EXPECT_EQ(handle_.exit_code.load(), 0);
  // Flushing would need the poisoned storage lock. The exit must not depend on it, or a crash in
  // one command would keep the application from closing.
  EXPECT_EQ(provider_->flushes(), 0);
}

TEST_F(DispatchTest, QuitFlushesThenExits) {
  // An argument the command doesn't know is ignored, not rejected.
  EXPECT_EQ(call("quit_app", {{"ignored", 1}}).json, "null");
  EXPECT_EQ(provider_->flushes(), 1);
  EXPECT_EQ(handle_.exit_code.load(), 0);
}

TEST_F(DispatchTest, LockedVaultRefusesContentButNotStatusOrSettings) {
  // The vault of this context is kept as plain files: it has no lock to close.
  EXPECT_EQ(call("lock_db").json,
            "\"This vault is kept as plain files and has no lock: only a database vault can be "
            "locked\"");
  EXPECT_EQ(call("get_lock_status").json, R"({"is_locked":false,"encryption_enabled":false})");
  // Set on the state directly, since lock_db has just refused. The answer below shows that
  // is_locked and encryption_enabled are independent of each other.
  ctx_.lock_state.mark_vault_locked();
  EXPECT_EQ(call("get_lock_status").json, R"({"is_locked":true,"encryption_enabled":false})");

  // Every argument any content command takes, each of its kind.
  const Json all_args = {
      {"path", "/vault/a"},
      {"filePath", "/vault/a"},
      {"text", "t"},
      {"bytes", {1u}},
      {"dirPath", "/vault/d"},
      {"newName", "b"},
      {"filePaths", {"/vault/a"}},
      {"destDir", "/vault/d"},
      {"dir", "/vault"},
      {"name", "a"},
      {"hash", "ab"},
      {"mime", "image/png"},
      {"destAbsPath", "/vault/i.png"},
      {"targetDir", vault_ + "/out"},
      {"force", false},
      {"srcPath", "/vault/a"},
      {"destZipPath", vault_ + "/a.zip"},
      {"zipPath", vault_ + "/a.zip"},
      {"targetAbsPath", "/vault/in"},
      {"vaultPath", vault_},
      {"pluginId", "p"},
      {"fileName", "main.js"},
      {"passphrase", "p"},
      {"slug", "n"},
      {"userId", "u"},
      {"note", {{"slug", "n"}, {"title", "N"}, {"date_iso", "1"}, {"source_md", "x"}}},
      {"notes", Json::array()},
      {"manifest",
       {{"schema_version", 1},
        {"stable_id", "s"},
        {"user_id", "u"},
        {"slug", "n"},
        {"kind", "Note"},
        {"tags", Json::array()},
        {"source_paths", Json::array()},
        {"publications", Json::array()}}},
      {"notePath", "/vault/n.md"},
      {"opts", {{"user_id", "u"}, {"tags", Json::array()}, {"publisher_id", "p"}}},
      {"settings", Json::object()}};
  size_t content_commands = 0;
  // Walks the real table, so a new command marked as vault content is tested without being named
  // here. If it needs an argument all_args lacks, it is refused for that argument and the test
  // fails.
  for (const Command& c : all_commands()) {
    if (c.locking != Locking::kVaultContent) continue;
    SCOPED_TRACE(std::string(c.name));
    ++content_commands;
    // Decoding comes first: a call without its arguments is refused for them.
    static constexpr std::string_view kWithoutArgs[] = {"plan_db_to_fs",
                                                        "move_db_to_fs",
                                                        "publish_list_local",
                                                        "local_html_get_settings",
                                                        "local_html_status",
                                                        "local_html_list",
                                                        "local_html_open_destination"};
    // A new content command that takes no arguments has to join the list above, or its bare call
    // is wrongly expected to be refused for them.
    const bool takes_args = std::find(std::begin(kWithoutArgs), std::end(kWithoutArgs), c.name) ==
                            std::end(kWithoutArgs);
    if (takes_args) {
      const Answer bare = call(std::string(c.name));
      EXPECT_TRUE(bare.json.starts_with("\"invalid args `"));
      EXPECT_EQ(bare.code, ipc::ErrorCode::kInvalidArgs);
    }
    // These two commands answer their errors as an object with a kind and a reason instead of as
    // plain text.
    const bool tagged = c.name == "export_path_to_zip" || c.name == "import_zip_to_vault";
    const Answer refused = call(std::string(c.name), all_args);
    EXPECT_EQ(refused.json,
              tagged ? R"({"kind":"io","reason":"Vault is locked"})" : "\"Vault is locked\"");
    // The lock's own code, also where the ZIP commands tag the refusal as io.
    EXPECT_EQ(refused.code, ipc::ErrorCode::kLocked);
  }
  // Guards against a command losing its vault content marking: the loop would skip it without a
  // word, and only this count would notice.
  EXPECT_EQ(content_commands, 42u);
  // From here on come commands outside the vault's content, which have to answer while it is
  // locked.
  EXPECT_TRUE(call("get_storage_info").ok);
  EXPECT_TRUE(call("read_vault_settings", {{"vaultPath", vault_}}).ok);
  EXPECT_EQ(call("get_startup_error").json, "null");
  // The refusals came before any work was done: the provider was never called, and neither the
  // export folder nor the ZIP file was created.
  EXPECT_TRUE(provider_->calls().empty());
  EXPECT_FALSE(std::filesystem::exists(vault_ + "/out"));
  EXPECT_FALSE(std::filesystem::exists(vault_ + "/a.zip"));
}

TEST_F(DispatchTest, SmallCommandsAnswerTheirValues) {
  EXPECT_EQ(call("greet", {{"name", "Ada"}}).json,
            "\"Hello, Ada! You've been greeted from the back-end!\"");
  // The location /vault is the provider's own answer; the context's vault path is a temporary
  // folder.
  EXPECT_EQ(call("get_storage_info").json,
            R"({"name":"filesystem","supports_encryption":false,"supports_sync":false,)"
            R"("supports_search_index":false,"location":"/vault"})");
  Answer refused = call("fetch_image_bytes", {{"url", "ftp://example.com/a.png"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"only http(s) URLs are allowed\"");
}

TEST_F(DispatchTest, ImageCommandsReachTheProvider) {
  call("write_file_bytes", {{"filePath", "/vault/_images/0123456789ab.png"}, {"bytes", {1u, 2u}}});
  // The bytes travel beside the answer's text; a transport of text alone writes them in.
  Answer bytes = call("read_file_bytes", {{"filePath", "/vault/_images/0123456789ab.png"}});
  // The text alone looks like an empty answer, so a caller has to look at the bytes as well.
  EXPECT_EQ(bytes.json, "null");
  ASSERT_EQ(bytes.bytes.size(), 1u);
  EXPECT_EQ(bytes.bytes[0].pointer, "");
  EXPECT_EQ(bytes.bytes[0].bytes, (std::vector<uint8_t>{1, 2}));
  // Takes the answer over by move, so the checks of its parts have to come before this line. The
  // bytes 1 and 2 replace the null and become the text [1,2].
  EXPECT_EQ(answer_text(std::move(bytes)), "[1,2]");
  EXPECT_EQ(call("read_file_bytes", {{"filePath", "/vault/none.png"}}).json,
            "\"file not found or empty: /vault/none.png\"");
  // The image scheme reads the vault path and the provider of the shared state.
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  // Written below vault_ because the image scheme puts the vault's path before the requested one:
  // /_images/x.png is looked up as vault_ + "/_images/x.png".
  call("write_file_bytes", {{"filePath", vault_ + "/_images/x.png"}, {"bytes", gif}});
  const SchemeResponse image = serve_image_request(ctx_, "/_images/x.png");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, gif);
  // And nothing once the vault is locked.
  ctx_.lock_state.mark_vault_locked();
  EXPECT_EQ(serve_image_request(ctx_, "/_images/x.png").status, 404);
  // Unlocked again so that the calls below are answered by their own checks and not by the lock.
  ctx_.lock_state.mark_vault_unlocked();

  // filePath is required although the hash alone names the blob.
  EXPECT_EQ(call("write_image_blob", {{"hash", "ab"}, {"mime", "image/png"}, {"bytes", {1u}}}).json,
            Json("invalid args `filePath` for command `write_image_blob`: command "
                 "write_image_blob missing required key filePath")
                .dump());
  // A folder vault has no blob store.
  const std::string unavailable = "\"Blob store is not available in this backend\"";
  // All the required arguments are present this time, so decoding succeeds and the answer is about
  // the backend.
  EXPECT_EQ(call("write_image_blob",
                 {{"hash", "ab"}, {"filePath", "x"}, {"mime", "image/png"}, {"bytes", {1u}}})
                .json,
            unavailable);
  EXPECT_EQ(call("delete_image_blob", {{"hash", "ab"}, {"filePath", "x"}}).json, unavailable);
  EXPECT_EQ(call("promote_image_to_file_entry", {{"hash", "ab"}, {"destAbsPath", "/vault/a"}}).json,
            unavailable);
}

TEST_F(DispatchTest, MarkdownConversionAnswersTheFragmentAsAString) {
  // The link's target is written in lower case: [[B]] becomes #wikilink-b, while the shown text
  // stays B.
  EXPECT_EQ(call("publish_md_to_html", {{"md", "# A\n\n[[B]]"}}).json,
            R"("<h1>A</h1>\n<p><a href=\"#wikilink-b\">B</a></p>\n")");
  // A null option isn't the same as one left out. The rejection names the whole argument, opts,
  // not the gfm field inside it.
  const Answer refused = call("publish_md_to_html", {{"md", "x"}, {"opts", {{"gfm", nullptr}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"("invalid args `opts` for command `publish_md_to_html`: invalid type: null, )"
            R"(expected a boolean")");
}

// The context outlives the commands it started: one still reading keeps it alive, and
// the read is answered before the context is gone.
TEST(ContextLifetime, AGoingContextWaitsForItsRunningCommands) {
  // Declared before the context because it refers to them and has to be destroyed first, also when
  // an assertion ends the test early.
  platform::PosixFs fs;
  RecordingHandle handle;
  auto provider = std::make_shared<testing::RecordingProvider>();
  auto ctx = std::unique_ptr<AppContext>(new AppContext{fs,
                                                        handle,
                                                        {},
                                                        storage::AppStorage(provider),
                                                        storage::LockStateManager({}),
                                                        storage::DbState({}),
                                                        storage::StartupError(std::nullopt)});
  provider->hold();
  // Becomes true only after the context's destructor has returned. The callback stores its value
  // at the moment of the answer, which records which of the two came first.
  std::atomic<bool> gone{false};
  std::promise<bool> answered_while_gone;
  dispatch_command(*ctx, "read_file",
                   {Json{{"filePath", std::string(testing::RecordingProvider::kHeldPath)}}, {}},
                   [&](Answer) { answered_while_gone.set_value(gone.load()); });
  ASSERT_TRUE(provider->wait_held());
  // The destructor waits for the read, and the read waits for the release further down, so
  // destroying the context on the test's own thread would never end.
  auto going = std::async(std::launch::async, [&] {
    ctx.reset();
    gone = true;
  });
  // Still blocked after 100 ms, because the held read hasn't been answered.
  EXPECT_EQ(going.wait_for(100ms), std::future_status::timeout);
  provider->release();
  EXPECT_FALSE(answered_while_gone.get_future().get());
  going.get();
}

TEST(StartupErrorCommand, AnswersTheStoredText) {
  platform::PosixFs fs;
  RecordingHandle handle;
  AppContext ctx{fs,
                 handle,
                 {},
                 storage::AppStorage(std::make_shared<testing::RecordingProvider>()),
                 storage::LockStateManager({}),
                 storage::DbState({}),
                 storage::StartupError(std::string("db_file_missing"))};
  // Asked twice, since reading the text must not clear it: a page that loads again needs the same
  // answer.
  for (int i = 0; i < 2; ++i) {
    std::promise<Answer> got;
    // The callback holds the promise by reference, which works because the next line waits for the
    // answer before the promise goes out of scope.
    dispatch_command(ctx, "get_startup_error", {}, [&](Answer a) { got.set_value(std::move(a)); });
    EXPECT_EQ(got.get_future().get().json, "\"db_file_missing\"");
  }
}

}  // namespace
}  // namespace quillory::app
