// Windows behaviour of the OS layer, run under wine on the build machine. The child
// program beside the test binary stands in for the sidecar, the installer and the helper.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <string>
#include <vector>

#include "platform/args.hpp"
#include "platform/env.hpp"
#include "platform/fatal.hpp"
#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "platform/module.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "support/test_support.hpp"
#include "windows_folder.hpp"

namespace lumacrest::platform {
namespace {

using testing::child_program;
using Files = testing::WindowsFolder;
using Processes = testing::WindowsFolder;

// Options for the shared child program with stdout piped, so run can collect what it prints; tests
// override the program, streams or arguments as they need.
ProcessOptions child(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.program = child_program();
    options.arguments = std::move(arguments);
    options.stdout_mode = Stdio::Pipe;
    return options;
}

using test_support::read_all;

// Runs the child to its end; its output and exit code.
std::pair<std::string, int> run(const ProcessOptions& options) {
    // A failed start becomes exit code -1, with its message in the output, so any equality check
    // on the pair fails and shows why.
    auto started = spawn_process(options);
    if (!started) return {"<spawn failed: " + started.error().message + ">", -1};
    // Output is drained before waiting: a child that writes more than the pipe holds would block,
    // and a wait issued first would never return.
    std::string out = read_all(started->stdout_pipe);
    return {out, wait(*started).value_or(-1)};
}

// Splits text made of NUL-terminated parts, as the child's args mode prints them. Text after the
// last NUL is dropped: "a\0\0b" yields {"a", ""}.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

TEST_F(Files, RoundTripsReplaceAndSharedAppend) {
    Path file = root / L"state.json";
    ASSERT_TRUE(write_file(file, "first, longer text"));
    // Replacing longer content with shorter must leave only the new text.
    ASSERT_TRUE(write_file_durably(file, "second"));
    EXPECT_EQ(read_file(file).value(), "second");  // truncated, not overwritten in place

    Path temporary = root / L"state.123.tmp";
    ASSERT_TRUE(write_file(temporary, "third"));
    // rename_replace must succeed over an existing target and leave no entry at the source name.
    ASSERT_TRUE(rename_replace(temporary, file));
    EXPECT_EQ(read_file(file).value(), "third");
    EXPECT_FALSE(platform::is_regular_file(temporary));

    // The log stays appendable while a reader holds it open, as another process would.
    Path log = root / L"helper.log";
    ASSERT_TRUE(append_file_shared(log, "one\n"));
    // This reader shares read, write and delete, so the append must be able to open alongside it
    // with compatible sharing.
    HANDLE reader = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(append_file_shared(log, "two\n"));
    CloseHandle(reader);
    EXPECT_EQ(read_file(log).value(), "one\ntwo\n");

    ASSERT_TRUE(copy_file_replace(log, file));
    EXPECT_EQ(read_file(file).value(), "one\ntwo\n");

    auto missing = read_file(root / L"missing");
    ASSERT_FALSE(missing);
    // The Win32 code is kept in the error, and the message is non-empty with no trailing newline.
    EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing.error().message.empty());
    EXPECT_NE(missing.error().message.back(), '\n');
    EXPECT_FALSE(append_file_shared(root / L"no-folder" / L"x.log", "x"));  // folders are not created
}

TEST_F(Files, ReplaceFolderPutsTheReplacementInPlaceAndTheFolderAside) {
    const Path folder = root / L"install";
    const Path replacement = root / L"restore.tmp";
    const Path taken = root / L"taken";
    for (const Path& made : {folder, replacement, taken}) ASSERT_TRUE(platform::create_directories(made));
    ASSERT_TRUE(write_file(folder / L"app.exe", "new"));
    ASSERT_TRUE(write_file(replacement / L"app.exe", "old"));
    ASSERT_TRUE(write_file(taken / L"keep.txt", "keep"));

    // Nothing moves when the aside name is taken or the folder is missing.
    EXPECT_FALSE(replace_folder(folder, replacement, taken));
    EXPECT_FALSE(replace_folder(root / L"missing", replacement, root / L"aside"));
    EXPECT_EQ(read_file(folder / L"app.exe").value(), "new");
    EXPECT_EQ(read_file(replacement / L"app.exe").value(), "old");
    EXPECT_EQ(read_file(taken / L"keep.txt").value(), "keep");
    EXPECT_FALSE(entry_kind(root / L"aside"));

    // On success the replacement takes the folder's name, the old folder sits under the aside
    // name, and the replacement's own name is gone.
    ASSERT_TRUE(replace_folder(folder, replacement, root / L"aside"));
    EXPECT_EQ(read_file(folder / L"app.exe").value(), "old");
    EXPECT_EQ(read_file(root / L"aside" / L"app.exe").value(), "new");
    EXPECT_FALSE(entry_kind(replacement));
}

TEST_F(Files, UnicodeNamesAndFolders) {
    const std::string name = "\xC3\xBCn\xC3\xAF c\xC3\xB8" "d\xC3\xA9 \xE2\x9C\x93";
    Path folder = root / path_from_utf8("a") / path_from_utf8(name);
    ASSERT_TRUE(platform::create_directories(folder));
    // Creating folders that already exist is success.
    EXPECT_TRUE(platform::create_directories(folder));  // existing: success
    ASSERT_TRUE(write_file(folder / path_from_utf8(name + ".txt"), "x"));
    auto listed = list_directory(folder);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, name + ".txt");
    // display_text joins with a backslash and keeps the UTF-8 name as it is.
    EXPECT_EQ(display_text(folder / path_from_utf8(name)), display_text(folder) + "\\" + name);

    EXPECT_FALSE(platform::create_directories(folder / path_from_utf8(name + ".txt")));  // a file is in the way

    // An unpaired surrogate cannot become UTF-8.
    Path odd(std::wstring(L"x") + wchar_t(0xD800) + L"y");
    EXPECT_EQ(display_text(odd), "x\xEF\xBF\xBDy");
    EXPECT_EQ(unicode_text(odd), std::nullopt);
    EXPECT_EQ(unicode_text(folder), display_text(folder));
}

// The read-only file and the read-only folder inside the tree must not stop remove_tree from
// taking it all.
TEST_F(Files, RemoveTreeClearsReadOnlyAndRefusesNonFolders) {
    Path tree = root / L"snapshot";
    ASSERT_TRUE(platform::create_directories(tree / L"a" / L"b"));
    ASSERT_TRUE(write_file(tree / L"a" / L"b" / L"locked.dll", "x"));
    ASSERT_TRUE(SetFileAttributesW((tree / L"a" / L"b" / L"locked.dll").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((tree / L"a").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(write_file(tree / L"top.txt", "x"));

    Path plain = root / L"plain.txt";
    ASSERT_TRUE(write_file(plain, "x"));
    // A plain file or a missing path is refused, and the file stays.
    EXPECT_FALSE(remove_tree(plain));
    EXPECT_TRUE(platform::is_regular_file(plain));
    EXPECT_FALSE(remove_tree(root / L"missing"));

    ASSERT_TRUE(remove_tree(tree)) << remove_tree(tree).error().message;
    EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Files, RemoveTreeRemovesLinksNotTheirTargets) {
    Path outside = root / L"outside";
    ASSERT_TRUE(platform::create_directories(outside));
    ASSERT_TRUE(write_file(outside / L"keep.txt", "keep"));
    Path tree = root / L"tree";
    ASSERT_TRUE(platform::create_directories(tree));
    // Creating links can need a privilege this run lacks, so the test skips instead of failing.
    if (!CreateSymbolicLinkW((tree / L"folder-link").c_str(), outside.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !CreateSymbolicLinkW((tree / L"file-link").c_str(), (outside / L"keep.txt").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "symbolic links are not available here (error " << GetLastError() << ")";

    // Called on the link itself it fails, and the target folder's file is untouched.
    EXPECT_FALSE(remove_tree(tree / L"folder-link"));  // a link is not a folder to empty
    EXPECT_EQ(read_file(outside / L"keep.txt").value(), "keep");
    // Removing the tree removes both links but leaves what they point to.
    ASSERT_TRUE(remove_tree(tree));
    EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(read_file(outside / L"keep.txt").value(), "keep");
}

TEST_F(Files, CanonicalPathsCompareInOneForm) {
    ASSERT_TRUE(platform::create_directories(root / L"Install" / L"sidecar"));
    ASSERT_TRUE(write_file(root / L"Install" / L"app.exe", "x"));
    auto direct = canonical_path(root / L"Install" / L"app.exe");
    // The ".." is resolved, so both routes give the same path, absolute and without the verbatim
    // prefix.
    auto roundabout = canonical_path(root / L"Install" / L"sidecar" / L".." / L"app.exe");
    ASSERT_TRUE(direct) << direct.error().message;
    ASSERT_TRUE(roundabout);
    EXPECT_EQ(*direct, *roundabout);
    EXPECT_TRUE(direct->is_absolute());
    EXPECT_FALSE(direct->native().starts_with(L"\\\\?\\")) << display_text(*direct);
    EXPECT_EQ(direct->filename(), L"app.exe");
    EXPECT_FALSE(canonical_path(root / L"missing.exe"));
}

TEST_F(Files, FileInUseWhileAnotherHandleOrARunningProgramHoldsIt) {
    EXPECT_FALSE(file_in_use(root / L"missing.exe"));
    Path held = root / L"held.txt";
    ASSERT_TRUE(write_file(held, "x"));
    EXPECT_FALSE(file_in_use(held));
    // This handle shares reading only, so an open for writing meets a sharing violation, which
    // file_in_use reports as in use.
    HANDLE reader = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(file_in_use(held));
    CloseHandle(reader);
    EXPECT_FALSE(file_in_use(held));

    // A private copy of the child, so parallel tests running the shared one cannot interfere.
    Path program = root / L"sidecar.exe";
    ASSERT_TRUE(copy_file_replace(child_program(), program));
    ProcessOptions options = child({"sleep"});
    options.program = program;
    options.stdout_mode = Stdio::Null;
    auto running = spawn_process(options);
    ASSERT_TRUE(running) << running.error().message;
    EXPECT_TRUE(file_in_use(program));
    ASSERT_TRUE(terminate(*running, 1));
    ASSERT_TRUE(wait(*running));
    // The loader may let go of the image a moment after the process is signalled.
    for (int attempt = 0; attempt < 100 && file_in_use(program); ++attempt) Sleep(50);
    EXPECT_FALSE(file_in_use(program));
}

TEST(Spawn, ArgumentsArriveExactlyAsGiven) {
    // These cover the Windows command-line quoting rules: empty arguments, spaces and tabs,
    // quotes, and backslashes before a quote or at the end, along with a non-ASCII UTF-8 argument.
    const std::vector<std::string> arguments = {
        "plain",
        "",
        "two words",
        "tab\there",
        "quote\"inside",
        "\"",
        "trailing backslash\\",
        "trailing\\",
        "back\\\\\"slashes",
        "\\\\server\\share\\",
        "C:\\Program Files\\Lumacrest Desktop\\",
        "--from-version=1.4.3",
        "\xC3\xBCn\xC3\xAF\xE2\x9C\x93",
    };
    // The lambda prepends the child's "args" mode to the arguments under test.
    auto [out, code] = run(child([&] {
        std::vector<std::string> all{"args"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }()));
    EXPECT_EQ(code, 0);
    std::vector<std::string> received = split_nul(out);
    // The counts are compared first, so the loop below never indexes past what arrived.
    ASSERT_EQ(received.size(), arguments.size()) << out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        SCOPED_TRACE(arguments[i]);
        EXPECT_EQ(received[i], arguments[i]);
    }
}

TEST(Spawn, RawLastArgumentIsNeitherQuotedNorEscaped) {
    ProcessOptions options = child({"args", "/S", "/UPDATE"});
    // The raw argument is appended without quoting, so its space splits it into two arguments in
    // the child, giving four in all.
    options.raw_last_argument = "/D=C:\\Program Files\\Lumacrest";
    auto [out, code] = run(options);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(split_nul(out), (std::vector<std::string>{"/S", "/UPDATE", "/D=C:\\Program", "Files\\Lumacrest"}));
}

TEST(Spawn, ArgumentsWithNulAreRefused) {
    // A Windows command line and an environment block are NUL-terminated text, so a NUL inside an
    // argument or a value is refused at spawn.
    EXPECT_FALSE(spawn_process(child({"args", std::string("a\0b", 3)})));
    ProcessOptions options = child({"args"});
    options.environment = Environment{{{"A", std::string("x\0y", 3)}}};
    EXPECT_FALSE(spawn_process(options));
}

TEST(Spawn, PipesBothWaysNullStreamsAndExitCodes) {
    ProcessOptions options = child({"cat"});
    options.stdin_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Null;
    auto cat = spawn_process(options);
    ASSERT_TRUE(cat) << cat.error().message;
    std::string payload(200000, 'x');  // more than a pipe buffer holds
    payload += "\r\nend\n";
    std::string echoed;
    // Reading on another thread while writing keeps both pipes moving; with a payload larger than
    // a pipe buffer, one thread doing both would block.
    std::thread reader([&] { echoed = read_all(cat->stdout_pipe); });
    ASSERT_TRUE(write_pipe(cat->stdin_pipe, payload));
    // Closing stdin gives the child end of input, so cat finishes and the reader's read_all
    // returns.
    cat->stdin_pipe.close();
    reader.join();
    // The "\r\n" coming back unchanged shows that no text-mode translation happens on either pipe.
    EXPECT_EQ(echoed, payload);
    EXPECT_EQ(wait(*cat).value(), 0);

    ProcessOptions silent = child({"cat"});
    silent.stdin_mode = Stdio::Null;
    // A null stdin is empty at once, so cat prints nothing and exits 0.
    EXPECT_EQ(run(silent), std::make_pair(std::string(), 0));
    EXPECT_EQ(run(child({"exit", "42"})).second, 42);

    ProcessOptions missing;
    // A program that does not exist fails at spawn with ERROR_FILE_NOT_FOUND, not as a started
    // process.
    missing.program = current_executable_path().value().parent_path() / L"no-such-program.exe";
    auto failed = spawn_process(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ERROR_FILE_NOT_FOUND);
}

TEST(Spawn, BareNameIsSearchedAndWorkingFolderApplies) {
    // The folder of the calling program is searched first, as for every Windows start.
    ProcessOptions options = child({"exit", "5"});
    options.program = L"platform_test_child";
    options.working_directory = temp_directory();
    // Exit code 5 shows the bare name, given without ".exe", was found and run.
    EXPECT_EQ(run(options).second, 5);
}

TEST(Spawn, EnvironmentPassesThroughUnchanged) {
    Environment env = current_environment();
    // An unpaired surrogate, as WTF-8: not Unicode, yet it must reach the child as it is.
    environment_set(env, "LUMACREST_ODD", "a\xED\xA0\x80z");
    environment_set(env, "Lumacrest_Case", "first");
    environment_set(env, "LUMACREST_CASE", "second");  // the same variable on Windows
    // Removed from the child's environment but set in the parent: "<unset>" shows the child gets
    // env exactly, not the parent's own variables.
    environment_remove(env, "LUMACREST_GONE");
    env_set("LUMACREST_GONE", "still here in the parent");

    auto value_in_child = [&](const char* name) {
        ProcessOptions options = child({"env", name});
        options.environment = env;
        return run(options).first;
    };
    const std::wstring odd = {L'a', wchar_t(0xD800), L'z'};
    // The child's env mode prints the raw UTF-16 bytes of the value, two per wchar_t, so the
    // expected text is built from the wide string's memory.
    EXPECT_EQ(value_in_child("LUMACREST_ODD"), std::string(reinterpret_cast<const char*>(odd.data()), odd.size() * 2));
    const std::wstring second = L"second";
    // The lookup uses a lowercase name and still finds the variable, with the value set last.
    EXPECT_EQ(value_in_child("lumacrest_case"),
              std::string(reinterpret_cast<const char*>(second.data()), second.size() * 2));
    EXPECT_EQ(value_in_child("LUMACREST_GONE"), "<unset>");
    env_unset("LUMACREST_GONE");

    // The parent's own view: set but not Unicode.
    SetEnvironmentVariableW(L"LUMACREST_ODD_HERE", odd.c_str());
    EXPECT_TRUE(env_is_set("LUMACREST_ODD_HERE"));
    // env_get gives nullopt for a value that is not Unicode, yet env_is_set reports it, and
    // environment_get gives its WTF-8 bytes under a name in another case.
    EXPECT_EQ(env_get("LUMACREST_ODD_HERE"), std::nullopt);
    EXPECT_EQ(environment_get(current_environment(), "lumacrest_odd_here"), "a\xED\xA0\x80z");
    env_set("LUMACREST_EMPTY", "");
    // An empty value is set, distinct from unset.
    EXPECT_EQ(env_get("LUMACREST_EMPTY"), "");
    env_unset("LUMACREST_ODD_HERE");
    env_unset("LUMACREST_EMPTY");
    EXPECT_FALSE(env_is_set("LUMACREST_EMPTY"));
}

TEST(Spawn, TryWaitNeverBlocksAndTerminateSetsTheCode) {
    ProcessOptions options = child({"sleep"});
    options.stdout_mode = Stdio::Null;
    options.no_console_window = true;
    auto sleeper = spawn_process(options);
    ASSERT_TRUE(sleeper) << sleeper.error().message;
    // try_wait answers at once with no code while the child still runs.
    EXPECT_EQ(try_wait(*sleeper).value(), std::nullopt);
    ASSERT_TRUE(terminate(*sleeper, 7));
    EXPECT_EQ(wait(*sleeper).value(), 7);
    EXPECT_EQ(try_wait(*sleeper).value(), 7);
    EXPECT_TRUE(sleeper->reaped);
    // Terminating an ended process succeeds and does not change the recorded code 7.
    EXPECT_TRUE(terminate(*sleeper, 9));  // already ended: nothing to do
    EXPECT_EQ(wait(*sleeper).value(), 7);
}

TEST(Spawn, TerminateAndReapWaitsForTheEndButNotWithoutBound) {
    ProcessOptions options = child({"sleep"});
    options.stdout_mode = Stdio::Null;
    auto ended = spawn_process(options);
    ASSERT_TRUE(ended) << ended.error().message;
    terminate_and_reap(*ended, 7);
    EXPECT_TRUE(ended->reaped);
    EXPECT_EQ(ended->exit_code, 7);

    // A process that does not go within the limit (one stuck in a driver) is left unreaped.
    auto stuck = spawn_process(options);
    ASSERT_TRUE(stuck) << stuck.error().message;
    // Rules are cleared first so none left by other tests combine with this one; the rule makes
    // one WaitForSingleObject report WAIT_TIMEOUT.
    clear_fault_rules();
    add_fault_rule({"WaitForSingleObject", WAIT_TIMEOUT, 0, 1, ""});
    terminate_and_reap(*stuck, 7);
    clear_fault_rules();
    EXPECT_FALSE(stuck->reaped);
    // The process was still ended with code 7; only the bounded wait in terminate_and_reap gave
    // up.
    EXPECT_EQ(wait(*stuck).value(), 7);  // it was ended all the same
}

TEST_F(Processes, DetachedStartsRunOnTheirOwn) {
    // Both detached modes must still hand back a process that can be waited for; the child's touch
    // mode creates the marker file.
    for (Detach detach : {Detach::Detached, Detach::DetachedBreakaway}) {
        SCOPED_TRACE(static_cast<int>(detach));
        Path marker = root / (L"started-" + std::to_wstring(static_cast<int>(detach)));
        ProcessOptions options = child({"touch", display_text(marker)});
        options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Null;
        options.detach = detach;
        options.working_directory = root;
        auto started = spawn_process(options);
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_TRUE(started->detached);
        EXPECT_EQ(wait(*started).value(), 0);
        EXPECT_TRUE(platform::is_regular_file(marker));
    }
}

// Wine keeps no job limits to read back (it reports none set): a job that forbids breaking
// away is what it can show, and the one the helper must know about.
TEST(Jobs, AProcessKnowsTheJobItRunsIn) {
    // The child's job mode prints "no job" when the test runs it without one, and the kill mode
    // reports a job that forbids breaking away.
    EXPECT_EQ(current_job().has_value(), false) << "the tests themselves run in no job";
    EXPECT_EQ(run(child({"job", "none"})), std::make_pair(std::string("no job"), 0));
    const auto [report, code] = run(child({"job", "kill"}));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(report.starts_with("job, breakaway forbidden")) << report;
}

TEST(Fatal, WritesTheMessageAndSkipsExitHandlers) {
    // The child's stderr must hold exactly the message and a newline, stdout nothing, and the exit
    // code must be fatal_exit_code.
    ProcessOptions options = child({"fatal", "invalid JSON in bundled config"});
    options.stderr_mode = Stdio::Pipe;
    auto started = spawn_process(options);
    ASSERT_TRUE(started);
    EXPECT_EQ(read_all(started->stderr_pipe), "invalid JSON in bundled config\n");
    EXPECT_EQ(read_all(started->stdout_pipe), "");
    EXPECT_EQ(wait(*started).value(), fatal_exit_code);
}

// Writing the first and last bytes of a 6 MiB frame touches both ends of the stack it needs;
// volatile keeps those writes. The result is 1 + 2 = 3.
void use_a_deep_stack(void* context) {
    volatile char frame[6 * 1024 * 1024];  // more than the 2 MiB a default thread reserves
    frame[0] = 1;
    frame[sizeof frame - 1] = 2;
    *static_cast<int*>(context) = frame[0] + frame[sizeof frame - 1];
}

TEST(Threads, RunsTheBodyWithTheAskedStack) {
    int result = 0;
    // The 8 MiB asked for exceeds the frame, so the body succeeds only if the stack size is
    // honoured.
    ASSERT_TRUE(run_on_thread_with_stack(8 * 1024 * 1024, use_a_deep_stack, &result));
    EXPECT_EQ(result, 3);
}

TEST(Modules, LoadsASystemModuleAndFindsItsSymbols) {
    auto kernel = open_module(L"kernel32.dll");
    ASSERT_TRUE(kernel) << kernel.error().message;
    auto symbol = find_symbol(*kernel, "GetCurrentProcessId");
    ASSERT_TRUE(symbol);
    // The symbol is cast to the function's type and called; it must return this process's own ID.
    EXPECT_EQ(reinterpret_cast<DWORD (*)()>(*symbol)(), current_process_id());
    EXPECT_FALSE(find_symbol(*kernel, "NoSuchExport"));
    auto missing = open_module(L"C:\\no\\such\\module.dll");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().code, 0);
}

TEST(ProcessFacts, ExecutableTemporaryFolderAndArguments) {
    auto self = current_executable_path();
    ASSERT_TRUE(self);
    EXPECT_TRUE(platform::is_regular_file(*self));
    EXPECT_EQ(self->extension(), L".exe");
    EXPECT_TRUE(temp_directory().is_absolute());
    EXPECT_NE(temp_directory().native().back(), L'\\');
    // With no argc and argv it still returns arguments, so they do not come from those parameters.
    EXPECT_FALSE(process_arguments(0, nullptr).empty());
    EXPECT_EQ(error_from_code(ERROR_ACCESS_DENIED).code, ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace lumacrest::platform
