#pragma once

namespace lumacrest::shell {

// First step of every GUI start: returns when the start is to go on, or ends the
// process with exit code 0 (an update helper is at work, or a recovery helper was started).
void startup_journal_check();

}  // namespace lumacrest::shell
