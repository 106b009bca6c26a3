/*
 * Tests the line protocol the shell reads from the sidecar's standard output: splitting byte
 * chunks into lines, classifying each line as a startup signal before readiness or as a shell
 * action after it, and the pump that drives both from a read callback. The describe helpers turn
 * variant results into short strings so each table can state its expectation as text. PumpRun
 * scripts the read callback from a list of chunks; the pump pushes every signal and action it
 * emits into vectors that the tests compare once it returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "main/sidecar_protocol.hpp"

namespace lumacrest::shell {
namespace {

// Any signal that is neither ready nor starting prints as failed.
std::string describe(const std::optional<SidecarSignal>& signal) {
    if (!signal) return "nothing";
    if (auto* ready = std::get_if<SidecarReady>(&*signal)) {
        return "ready " + std::to_string(ready->port) + " '" + ready->token + "'";
    }
    return std::holds_alternative<SidecarStarting>(*signal) ? "starting" : "failed";
}

std::string describe(const std::optional<ShellAction>& action) {
    if (!action) return "nothing";
    // One overload per action; std::visit will not compile if ShellAction holds an alternative
    // that none of these accepts.
    struct Namer {
        std::string operator()(const ToggleFullscreen&) const { return "toggle"; }
        std::string operator()(const LeaveFullscreen&) const { return "leave"; }
        std::string operator()(const OpenAdminWindow& open) const { return "admin " + open.url; }
        std::string operator()(const ApplyUpdate&) const { return "apply"; }
        std::string operator()(const RollbackUpdate&) const { return "rollback"; }
    };
    return std::visit(Namer{}, *action);
}

// Framing rules shown here: a line ends at LF; one CR right before the LF is dropped, so CR CR LF
// leaves one CR; a partial line stays buffered and joins the next chunk ("tw" plus "o").
// take_last_line returns the unterminated rest once, then nullopt.
TEST(SidecarFraming, SplitsLinesAcrossChunksAndDropsOneCarriageReturn) {
    LineBuffer buffer;
    EXPECT_EQ(take_lines(buffer, "one\r\ntw"), std::vector<std::string>{"one"});
    EXPECT_EQ(take_lines(buffer, "o\n\nthree\r\r\nfour"), (std::vector<std::string>{"two", "", "three\r"}));
    EXPECT_EQ(take_last_line(buffer), std::optional<std::string>("four"));
    EXPECT_EQ(take_last_line(buffer), std::nullopt);

    // A stream ending in a line feed leaves no rest, so no empty final line is made up.
    LineBuffer ended_by_lf;
    (void)take_lines(ended_by_lf, "done\n");
    EXPECT_EQ(take_last_line(ended_by_lf), std::nullopt);
}

TEST(SidecarFraming, SameLinesHoweverTheBytesAreSplit) {
    // The stream mixes CR LF, bare LF, CRs inside and at the start of lines, a longer run, and a
    // final line ending in a lone CR, which is kept because no LF follows.
    const std::string stream = "a\r\n\r\n\nbc\r\r\nd\re\n\n\r" + std::string(40, 'x') + "\nlast\r";
    const std::vector<std::string> expected{"a", "", "", "bc\r", "d\re", "", "\r" + std::string(40, 'x'), "last\r"};
    // Every first-chunk size from 1 to the whole stream, each followed by chunks of 1, 2, 3, 7 or
    // the rest, so every split point, including one between CR and LF, is tried.
    for (std::size_t first = 1; first <= stream.size(); ++first) {
        for (std::size_t rest : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()}) {
            SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(rest));
            LineBuffer buffer;
            std::vector<std::string> lines;
            // size starts as first and becomes rest after the first step; substr clamps the last
            // chunk to what remains.
            for (std::size_t at = 0, size = first; at < stream.size(); at += size, size = rest) {
                for (std::string& line : take_lines(buffer, std::string_view(stream).substr(at, size)))
                    lines.push_back(std::move(line));
            }
            // The unterminated rest is collected after all chunks, as the pump does at end of
            // output.
            if (auto last = take_last_line(buffer)) lines.push_back(std::move(*last));
            ASSERT_EQ(lines, expected);
        }
    }
}

// The rows show a ready object or array is accepted with keys in any order, extra keys ignored and
// surrounding whitespace, including a UTF-8 no-break space, trimmed; port must be a number from 1
// to 65535 and token a non-empty string. Duplicate keys, wrong case, a string port or a missing
// member give nothing. A line that is no valid signal yet contains the quoted word "failed" counts
// as a failure, while bare failed or FAILED does not.
TEST(SidecarStartupLines, ClassifiedBeforeReadiness) {
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {R"({"event":"ready","port":4100,"token":"abc"})", "ready 4100 'abc'"},
        {R"({"event":"ready","port":4100,"token":"abc"})"
         "   \t",
         "ready 4100 'abc'"},
        {"\xC2\xA0{\"event\":\"ready\",\"port\":1,\"token\":\"a b\"}\xC2\xA0", "ready 1 'a b'"},
        {R"({"token":"t","port":65535,"event":"ready","extra":[1,{"x":2}]})", "ready 65535 't'"},
        {R"(["ready",4100,"abc"])", "ready 4100 'abc'"},
        {R"({"event":"ready","port":0,"token":"abc"})", "nothing"},
        {R"({"event":"ready","port":4100,"token":""})", "nothing"},
        {R"({"event":"ready","port":4100,"token":null})", "nothing"},
        {R"({"event":"ready","port":4100})", "nothing"},
        {R"({"event":"ready","port":70000,"token":"abc"})", "nothing"},
        {R"({"event":"ready","port":-1,"token":"abc"})", "nothing"},
        {R"({"event":"ready","port":"4100","token":"abc"})", "nothing"},
        {R"({"event":"ready","event":"ready","port":4100,"token":"abc"})", "nothing"},
        {R"({"event":"Ready","port":4100,"token":"abc"})", "nothing"},
        {R"(["ready",4100])", "nothing"},
        {R"({"event":"starting"})", "starting"},
        {R"( {"event":"starting","progress":3} )", "starting"},
        {R"(["starting"])", "starting"},
        {R"({"event":"failed","error":"port in use"})", "failed"},
        {R"(bind "failed")", "failed"},
        {R"({"event":"ready","port":0,"token":"t","why":"failed"})", "failed"},
        {R"({"event":"ready","port":70000,"note":"failed"})", "failed"},
        {R"({"event":"FAILED"})", "nothing"},
        {"failed", "nothing"},
        {R"({"event":"fullscreen","action":"toggle"})", "nothing"},
        {"", "nothing"},
        {"not json at all", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe(classify_startup_line(c.line)), c.expected);
    }
}

// After readiness only shell actions count: fullscreen toggle or exit (case-sensitive),
// admin_window with a non-empty URL within the byte limit, and apply_update or update_rollback
// with no url unless null. Signals give nothing here. Text or a NUL after the object rejects the
// line, while numbers too large for a double or a 64-bit integer do not.
TEST(SidecarEventLines, ClassifiedAfterReadiness) {
    const std::string longest(max_admin_url_bytes - std::strlen("https://h/"), 'a');
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {R"({"event":"fullscreen","action":"toggle"})", "toggle"},
        {R"({"event":"fullscreen","action":"exit"}  )", "leave"},
        {R"(["fullscreen","toggle",null])", "toggle"},
        {R"({"event":"fullscreen","action":"Toggle"})", "nothing"},
        {R"({"event":"fullscreen"})", "nothing"},
        {R"({"event":"admin_window","url":"https://cloud.example/admin"})", "admin https://cloud.example/admin"},
        {R"({"event":"admin_window","url":"https://h/)" + longest + R"("})", "admin https://h/" + longest},
        {R"({"event":"admin_window","url":"https://h/)" + longest + R"(a"})", "nothing"},
        {R"({"event":"admin_window","url":""})", "nothing"},
        {R"({"event":"admin_window"})", "nothing"},
        {R"({"event":"apply_update"})", "apply"},
        {R"({"event":"apply_update","url":null})", "apply"},
        {R"({"event":"apply_update","url":"x"})", "nothing"},
        {R"({"event":"apply_update"} x)", "nothing"},
        {std::string(R"({"event":"apply_update"})") + '\0' + "x", "nothing"},
        {std::string(R"({"event":"apply_update"})") + '\0', "nothing"},
        {R"({"event":"apply_update","size":1e400,"id":)" + std::string(400, '9') + "}", "apply"},
        {R"({"event":"update_rollback"})", "rollback"},
        {R"({"event":"update_rollback","url":"https://x"})", "nothing"},
        {R"({"event":"failed"})", "nothing"},
        {R"({"event":"ready","port":4100,"token":"abc"})", "nothing"},
        {R"({"event":"starting"})", "nothing"},
        {R"({"event":"fullscreen","action":1})", "nothing"},
        {"garbage", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe(classify_event_line(c.line)), c.expected);
    }
}

// Feeds the pump from a list of byte chunks and records what comes out.
struct PumpRun {
    std::vector<std::string> chunks{};
    // Counts every call, including those past the last chunk, so a test can prove the pump stopped
    // reading early.
    std::size_t reads = 0;
    // When set, the read after the chunks returns an error instead of end of output.
    bool fail_after_chunks = false;
    std::vector<std::string> signals{};
    std::vector<std::string> actions{};

    void run() {
        pump_sidecar_output({
            .read = [this](std::span<char> buffer) -> platform::Result<std::size_t> {
                // Once chunks run out, the read returns 0 bytes for end of output, or the error
                // when fail_after_chunks is set.
                if (reads == chunks.size()) {
                    ++reads;
                    if (fail_after_chunks) return std::unexpected(platform::Error{5, "I/O error"});
                    return 0;
                }
                const std::string& chunk = chunks[reads++];
                // Tests keep each chunk within the buffer size the pump offers.
                EXPECT_LE(chunk.size(), buffer.size());
                std::copy(chunk.begin(), chunk.end(), buffer.begin());
                return chunk.size();
            },
            .signal = [this](const SidecarSignal& signal) { signals.push_back(describe(signal)); },
            .act = [this](const ShellAction& action) { actions.push_back(describe(action)); },
        });
    }
};

// The ready line the pump tests share; after it the pump switches from startup to event
// classification.
const std::string ready_line = R"({"event":"ready","port":4100,"token":"tok"})";

// The first line is split over two chunks; the failed line after readiness is just an event and
// gives nothing, and the last line, with no line feed at end of output, is still classified.
TEST(SidecarOutputPump, FollowsStartupThenEventsAndHandlesALastLineWithoutLineFeed) {
    PumpRun run{.chunks = {R"({"event":"start)", "ing\"}\r\n" + ready_line + "\r\n",
                           R"({"event":"fullscreen","action":"toggle"})" "\n" R"({"event":"failed"})" "\n",
                           R"({"event":"fullscreen","action":"exit"})"}};
    run.run();
    EXPECT_EQ(run.signals, (std::vector<std::string>{"starting", "ready 4100 'tok'"}));
    EXPECT_EQ(run.actions, (std::vector<std::string>{"toggle", "leave"}));
}

// A valid action before readiness goes through startup classification, where it is nothing, and is
// not replayed later.
TEST(SidecarOutputPump, EventsBeforeReadinessAreIgnored) {
    PumpRun run{.chunks = {R"({"event":"fullscreen","action":"toggle"})" "\n" + ready_line + "\n"}};
    run.run();
    EXPECT_EQ(run.signals, std::vector<std::string>{"ready 4100 'tok'"});
    EXPECT_TRUE(run.actions.empty());
}

// Output ending before readiness, whether empty, only starting and noise, or one unterminated
// non-signal, gives exactly one failed signal, and so does a read error.
TEST(SidecarOutputPump, OutputEndingBeforeReadinessIsAFailedStart) {
    const std::vector<std::string> outputs[] = {{}, {R"({"event":"starting"})" "\n", "noise\n"}, {"partial"}};
    for (const auto& chunks : outputs) {
        SCOPED_TRACE(chunks.size());
        PumpRun run{.chunks = chunks};
        run.run();
        ASSERT_FALSE(run.signals.empty());
        EXPECT_EQ(run.signals.back(), "failed");
        EXPECT_EQ(std::count(run.signals.begin(), run.signals.end(), "failed"), 1);
    }
    PumpRun read_error{.chunks = {R"({"event":"starting"})" "\n"}, .fail_after_chunks = true};
    read_error.run();
    EXPECT_EQ(read_error.signals, (std::vector<std::string>{"starting", "failed"}));
}

// failed ends the pump before the ready line in the same chunk, and the second chunk is never
// read.
TEST(SidecarOutputPump, AFailedStartStopsReadingAtOnce) {
    PumpRun run{.chunks = {"{\"event\":\"failed\"}\n" + ready_line + "\n", ready_line + "\n"}};
    run.run();
    EXPECT_EQ(run.signals, std::vector<std::string>{"failed"});
    EXPECT_EQ(run.reads, 1u);
}

// Invalid UTF-8 before readiness gives failed and stops; after readiness the pump stops without a
// signal, so the following toggle is never acted on.
TEST(SidecarOutputPump, InvalidUtf8EndsTheReading) {
    PumpRun before{.chunks = {"{\"event\":\"starting\"}\n\xFF\xFE\n" + ready_line + "\n"}};
    before.run();
    EXPECT_EQ(before.signals, (std::vector<std::string>{"starting", "failed"}));

    PumpRun after{.chunks = {ready_line + "\n{\"event\":\"\xC0\xAF\"}\n{\"event\":\"fullscreen\",\"action\":\"toggle\"}\n"}};
    after.run();
    EXPECT_EQ(after.signals, std::vector<std::string>{"ready 4100 'tok'"});  // no failure after readiness
    EXPECT_TRUE(after.actions.empty());
}

TEST(SidecarOutputPump, LinesLongerThanOneReadAreWhole) {
    // A line three read buffers long, chunked at that size, is assembled whole and classified as
    // starting; failed follows because output ends without readiness.
    const std::string line = R"({"event":"starting","padding":")" + std::string(3 * stdout_read_buffer_bytes, 'x') + "\"}\n";
    PumpRun run;
    for (std::size_t at = 0; at < line.size(); at += stdout_read_buffer_bytes) {
        run.chunks.push_back(line.substr(at, stdout_read_buffer_bytes));
    }
    run.run();
    EXPECT_EQ(run.signals, (std::vector<std::string>{"starting", "failed"}));
}

}  // namespace
}  // namespace lumacrest::shell
