/*
 * Tests process spawning, pipes, waiting, termination, detached starts and sized thread stacks. A
 * typical test builds ProcessOptions with run or shell, calls spawn_process, talks to the child
 * through its pipe members, and then waits. The order is spawn, pipe I/O, closing stdin when the
 * child reads until end of input, and finally wait. The executable-path test starts a copy of this
 * test binary filtered to ReportWhenReplaced, and the two tests coordinate through an environment
 * variable and marker files. Start failures are expected to come back as errors from
 * spawn_process, carrying the matching errno.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "platform/env.hpp"
#include "support/test_support.hpp"
#include "temp_folder.hpp"

namespace lumacrest::platform {
namespace {

using Processes = testing::TempFolder;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This sets only the program and arguments; every other option keeps its default.
ProcessOptions run(Path program, std::vector<std::string> arguments = {}) {
    ProcessOptions options;
    options.program = std::move(program);
    options.arguments = std::move(arguments);
    return options;
}

// Arguments pushed onto the result later become the script's $0, $1 and so on.
ProcessOptions shell(std::string script) { return run("/bin/sh", {"-c", std::move(script)}); }

using test_support::read_all;

// Run only as the child of the test below: waits until its executable has been replaced,
// then writes what current_executable_path reports.
TEST(ExecutablePath, ReportWhenReplaced) {
    // Without the variable this test skips, so a normal run of the suite does nothing here.
    const auto report = env_get("LUMACREST_TEST_EXE_REPORT");
    if (!report) GTEST_SKIP() << "runs as the child of ExecutablePath.StaysThePathStartedFromWhenReplaced";
    const Path replaced = path_from_utf8(*report + ".replaced");
    // It polls up to 1000 × 10 ms, about 10 seconds, for the marker the parent writes after its
    // rename.
    for (int i = 0; i < 1000 && !fs::exists(replaced); ++i) std::this_thread::sleep_for(10ms);
    const auto path = current_executable_path();
    ASSERT_TRUE(path);
    ASSERT_TRUE(write_file(path_from_utf8(*report), path->native()));
}

TEST_F(Processes, ExecutablePathStaysThePathStartedFromWhenReplaced) {
    const Path program = root / "lumacrest-desktop.exe";
    const Path report = root / "report";
    // A copy of the running test binary is made, and the chmod afterwards lets it be executed.
    ASSERT_TRUE(copy_file_replace(current_executable_path().value(), program));
    ::chmod(program.c_str(), 0755);
    ProcessOptions options = run(program, {"--gtest_filter=ExecutablePath.ReportWhenReplaced"});
    // The whole current environment is passed on, because a given environment replaces the
    // inherited one entirely.
    options.environment = current_environment();
    environment_set(*options.environment, "LUMACREST_TEST_EXE_REPORT", report.native());
    options.stdout_mode = Stdio::Null;
    auto child = spawn_process(options);
    ASSERT_TRUE(child) << child.error().message;
    // As an installer does: a new file renamed over the running one.
    ASSERT_TRUE(write_file(root / "new.exe", "new version"));
    // The rename happens while the child is still running from the old file.
    ASSERT_TRUE(rename_replace(root / "new.exe", program));
    // The marker is written after the rename, so the child asks for its path only once the file
    // has been replaced.
    ASSERT_TRUE(write_file(path_from_utf8(report.native() + ".replaced"), ""));
    EXPECT_EQ(wait(*child).value(), 0);
    // The fallback "no report" turns a child that never wrote into a readable mismatch.
    EXPECT_EQ(read_file(report).value_or("no report"), program.native());
}

TEST(Spawn, PipesBothWaysAndExitCode) {
    ProcessOptions options = shell("read line; echo \"got:$line\"; echo oops >&2; exit 7");
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto child = spawn_process(options);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_GT(child->pid, 0u);
    ASSERT_TRUE(write_pipe(child->stdin_pipe, "hello\n"));
    // Closing the parent's write end gives the child end of input.
    child->stdin_pipe.close();
    // read_all reads until the child closes its end of the pipe.
    EXPECT_EQ(read_all(child->stdout_pipe), "got:hello\n");
    EXPECT_EQ(read_all(child->stderr_pipe), "oops\n");
    EXPECT_EQ(wait(*child).value(), 7);
    EXPECT_EQ(try_wait(*child).value(), 7);  // the code stays available after the reap
}

TEST(Spawn, ArgumentsPassUnsplitAndNullStreamsAreEmpty) {
    // No shell is involved, so nothing is split or expanded. printf repeats "[%s]" once per
    // argument: [two words], [], and the quotes and $HOME unchanged.
    ProcessOptions options = run("printf", {"[%s]", "two words", "", "a\"b'c$HOME"});  // found on PATH
    // The raw argument comes after the others and shows up as the fourth bracket, with its
    // backslashes and spaces intact.
    options.raw_last_argument = "/D=C:\\Program Files\\x";
    options.stdout_mode = Stdio::Pipe;
    auto child = spawn_process(options);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(read_all(child->stdout_pipe), "[two words][][a\"b'c$HOME][/D=C:\\Program Files\\x]");
    EXPECT_EQ(wait(*child).value(), 0);

    ProcessOptions null_in = shell("cat; echo end");
    // With a null stdin, cat sees end of input at once, so the only output is "end".
    null_in.stdin_mode = Stdio::Null;
    null_in.stdout_mode = Stdio::Pipe;
    auto reader = spawn_process(null_in);
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_all(reader->stdout_pipe), "end\n");
    EXPECT_EQ(wait(*reader).value(), 0);
}

TEST_F(Processes, EnvironmentAndWorkingFolderPassExactly) {
    Environment env;
    environment_set(env, "LUMACREST_A", "one");
    environment_set(env, "LUMACREST_RAW", "bad\xFF" "byte");
    environment_set(env, "LUMACREST_A", "two");  // replaces
    ProcessOptions options = shell("env; pwd");
    // The given environment replaces the inherited one completely; the HOME check below confirms
    // that.
    options.environment = env;
    options.working_directory = root;
    options.stdout_mode = Stdio::Pipe;
    auto child = spawn_process(options);
    ASSERT_TRUE(child) << child.error().message;
    const std::string out = read_all(child->stdout_pipe);
    EXPECT_EQ(wait(*child).value(), 0);
    EXPECT_NE(out.find("LUMACREST_A=two\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("LUMACREST_A=one"), std::string::npos);
    // The raw 0xFF byte reaches the child unchanged.
    EXPECT_NE(out.find("LUMACREST_RAW=bad\xFF" "byte\n"), std::string::npos);
    EXPECT_EQ(out.find("HOME="), std::string::npos);  // nothing inherited
    // The expected folder is the canonical root, since the child reports the path with links
    // resolved.
    EXPECT_NE(out.find(std::filesystem::canonical(root).string() + "\n"), std::string::npos);
}

TEST_F(Processes, RelativeProgramIsTakenFromCallersFolderNotChildsOne) {
    // "./sh" is resolved from the caller's folder, /bin, even though the child starts in root.
    ProcessOptions options = run("./sh", {"-c", "exit 3"});
    options.working_directory = root;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path("/bin");
    auto child = spawn_process(options);
    // The folder is restored right after the spawn and before any ASSERT, so a failure cannot
    // leave later tests running in /bin.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(wait(*child).value(), 3);
}

TEST_F(Processes, StartFailuresAreErrorsOfSpawn) {
    struct Case {
        const char* label;
        ProcessOptions options;
        int code;
    };
    std::filesystem::create_directory(root / "folder");
    // These helpers take options by value and change one field of the copy.
    const auto in = [&](ProcessOptions options, Path folder) {
        options.working_directory = std::move(folder);
        return options;
    };
    const auto detached = [](ProcessOptions options, Detach mode) {
        options.detach = mode;
        return options;
    };
    // A folder as the program gives EACCES. Each detached case must report the same error as its
    // plain counterpart.
    const Case cases[] = {
        {"missing path", run(root / "missing.exe"), ENOENT},
        {"missing bare name", run("lumacrest-no-such-program"), ENOENT},
        {"a folder", run(root / "folder"), EACCES},
        {"missing working folder", in(run("/bin/true"), root / "gone"), ENOENT},
        {"detached, missing path", detached(run(root / "missing.exe"), Detach::Detached), ENOENT},
        {"detached, missing bare name", detached(run("lumacrest-no-such-program"), Detach::Detached), ENOENT},
        {"detached, a folder", detached(run(root / "folder"), Detach::Detached), EACCES},
        {"detached, missing working folder",
         detached(in(run("/bin/true"), root / "gone"), Detach::DetachedBreakaway), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto child = spawn_process(c.options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().code, c.code);
        EXPECT_FALSE(child.error().message.empty());
    }
    // A WNOHANG result of -1 means no child is left unreaped, so every failed start cleaned up
    // what it forked.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours is left behind
}

TEST(Spawn, TryWaitNeverBlocksAndTerminateKills) {
    ProcessOptions options = shell("exec sleep 30");
    auto child = spawn_process(options);
    ASSERT_TRUE(child);
    // While the child sleeps, try_wait returns nullopt at once instead of blocking.
    EXPECT_EQ(try_wait(*child).value(), std::nullopt);
    ASSERT_TRUE(terminate(*child, 1));
    // A SIGKILL death is reported shell-style as 128 + 9 = 137.
    EXPECT_EQ(wait(*child).value(), 128 + SIGKILL);
    EXPECT_TRUE(terminate(*child, 1));  // already reaped: nothing to signal
}

TEST(Spawn, TerminateAndReapLeavesNoZombie) {
    auto child = spawn_process(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    // terminate_and_reap both kills the child and reaps it, recording the outcome in reaped and
    // exit_code.
    terminate_and_reap(*child, 1);
    EXPECT_TRUE(child->reaped);
    EXPECT_EQ(child->exit_code, 128 + SIGKILL);
}

TEST(Spawn, MovedChildKeepsItsProcessAndPipes) {
    ProcessOptions options = shell("echo moved");
    options.stdout_mode = Stdio::Pipe;
    auto started = spawn_process(options);
    ASSERT_TRUE(started);
    Child child = std::move(*started);
    Child other;
    // Move assignment, like move construction, leaves the source's pipes closed.
    other = std::move(child);
    EXPECT_FALSE(child.stdout_pipe.is_open());
    EXPECT_EQ(read_all(other.stdout_pipe), "moved\n");
    EXPECT_EQ(wait(other).value(), 0);
}

TEST(Pipes, WriteToAClosedReaderIsAnErrorNotASignal) {
    ProcessOptions options = shell("exit 0");
    options.stdin_mode = Stdio::Pipe;
    auto child = spawn_process(options);
    ASSERT_TRUE(child);
    ASSERT_EQ(wait(*child).value(), 0);
    // The child has exited and been reaped, so the pipe has no reader and the write must fail.
    const auto written = write_pipe(child->stdin_pipe, std::string(1 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    // No SIGPIPE is left pending for the test process.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_FALSE(read_pipe(child->stdout_pipe, std::span<char>()));  // never opened
}

// The detached program waits on its stdin so that it is still running while we look at it.
TEST_F(Processes, DetachedStartRunsInItsOwnSessionAndLeavesNoZombie) {
    for (Detach mode : {Detach::Detached, Detach::DetachedBreakaway}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::filesystem::path report = root / ("report" + std::to_string(static_cast<int>(mode)));
        // The word is written to "$0.tmp" and then renamed to "$0", so the report appears whole.
        // $0 is the report path pushed on the next line.
        ProcessOptions options = shell("read word; echo \"$word\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"");
        options.arguments.push_back(report.string());
        options.stdin_mode = Stdio::Pipe;
        options.stdout_mode = Stdio::Null;
        options.stderr_mode = Stdio::Null;
        options.detach = mode;
        auto child = spawn_process(options);
        ASSERT_TRUE(child) << child.error().message;
        const pid_t pid = static_cast<pid_t>(child->pid);
        // The child's session differs from ours, and its process group equals that session.
        const pid_t session = ::getsid(pid);
        ASSERT_GT(session, 0);
        EXPECT_NE(session, ::getsid(0));
        EXPECT_EQ(::getpgid(pid), session);
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // neither it nor the go-between is ours
        // ECHILD confirms that this process has no children at all.
        EXPECT_EQ(errno, ECHILD);
        // try_wait fails on a detached child, which this process cannot reap.
        EXPECT_FALSE(try_wait(*child));

        ASSERT_TRUE(write_pipe(child->stdin_pipe, "ran\n"));
        child->stdin_pipe.close();
        // It polls for the report for up to about 10 seconds.
        for (int i = 0; i < 1000 && !std::filesystem::exists(report); ++i) ::usleep(10000);
        std::ifstream in(report);
        std::string word;
        std::getline(in, word);
        EXPECT_EQ(word, "ran");
    }
}

// The thread body reads the running thread's stack size through the glibc pthread_getattr_np
// extension and stores it through context.
void record_stack_size(void* context) {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    *static_cast<std::size_t*>(context) = size;
}

TEST(Threads, RunsBodyOnAThreadWithTheAskedStackAndJoins) {
    std::size_t seen = 0;
    ASSERT_TRUE(run_on_thread_with_stack(8u << 20, record_stack_size, &seen));
    // The check uses GE, not EQ, because the stack may be larger than what was asked for.
    EXPECT_GE(seen, 8u << 20);
    ASSERT_TRUE(run_on_thread_with_stack(1, record_stack_size, &seen));  // raised to the minimum
    EXPECT_GT(seen, 1u);
}

}  // namespace
}  // namespace lumacrest::platform
