#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "updater/journal.hpp"

namespace lumacrest::shell {

// First step of every GUI start: returns when the start is to go on, or ends the
// process with exit code 0 (an update helper is at work, or a recovery helper was started).
void startup_journal_check();

// What the start does about the journal entry of the pending request.
enum class JournalAction {
    GoOn,                // nothing to do
    EndStart,            // a helper is at work: end with exit code 0
    MarkFailedAndGoOn,   // interrupted before the install: record FAILED, then start
    StartRecovery,       // interrupted while the install folder changed: hand it to a recovery helper
};

// An entry is stale at 181 s of age, or when dated more than 60 s ahead of `now`.
bool journal_entry_is_stale(std::uint64_t updated_unix, std::uint64_t now);

// The decision for the helper state `state` and the pending request `request_id`;
// `outcome_failed` is the new version's verdict "FAILED" with a safe rollback.
JournalAction journal_action(const std::optional<updater::HelperState>& state, std::string_view request_id,
                             bool outcome_failed, std::uint64_t now);

}  // namespace lumacrest::shell
