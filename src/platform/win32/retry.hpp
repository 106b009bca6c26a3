#pragma once
// Waiting out another program that holds a file for a moment.
//
// Scanners, indexers and sync clients open files right after they were written or
// renamed, and while one holds a file Windows refuses a rename over it, a rename of the
// folder it lies in, and an open that asks for more sharing than the holder allows. The
// calls that meet such a refusal try again after growing pauses, for as long as their
// patience lasts, and then report the refusal.

#include <windows.h>

#include <chrono>

namespace lumacrest::platform::win32 {

using std::chrono::milliseconds;

// A file rename or open waits some seconds; a folder rename, which any file held open
// inside the folder blocks, about a minute; a deletion briefly.
inline constexpr milliseconds file_patience{5000};
inline constexpr milliseconds folder_patience{60000};
inline constexpr milliseconds delete_patience{2000};
// A folder that has just been moved is put back, or on into place, with a file's patience:
// the move showed that nothing held it, and the longer the wait, the longer a folder may be
// missing.
inline constexpr milliseconds moved_folder_patience = file_patience;

// An open refused because another handle does not share what it asks for.
bool sharing_refusal(DWORD error);
// A rename or deletion refused while another program holds the entry: a sharing or lock
// violation, or the access denial Windows gives for a rename over an open file, for a
// folder with an open file inside, and for an entry whose deletion is pending.
bool held_elsewhere(DWORD error);

// The pause after the `failed`-th failed attempt: 10 ms, doubling, at most 1 s.
milliseconds retry_pause(unsigned failed);
// Sleeps for `pause`, unless a test's hook takes the pause.
void pause_for(milliseconds pause);

// Calls `attempt`, which returns ERROR_SUCCESS or the error that stopped it, again while
// it fails with an error `transient` accepts and the pauses so far fall short of
// `patience`. The last attempt's result.
template <class Transient, class Attempt>
DWORD retry_while(Transient transient, milliseconds patience, Attempt attempt) {
    milliseconds waited{0};
    for (unsigned failed = 1;; ++failed) {
        const DWORD error = attempt();
        if (error == ERROR_SUCCESS || !transient(error) || waited >= patience) return error;
        const milliseconds pause = retry_pause(failed);
        pause_for(pause);
        waited += pause;
    }
}

}  // namespace lumacrest::platform::win32
