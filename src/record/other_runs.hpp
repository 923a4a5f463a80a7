// Other runs of the program writing the same place, alive or ended.
//
// One run at a time in a folder: a run that writes into a folder (a file's folder, a
// png folder, export-assets' DIR) holds the folder's advisory lock (flock) for its
// whole life, and a FIFO it writes into is locked the same way. A second run waits
// for the first to end (saying so once), or with --no-wait fails at once. Waiting is
// the default so that runs started together (a script, make -j) all get their
// results, one after the other, instead of all but one failing; a run that fails
// would also have to be started again by hand. The lock goes with the descriptor, so
// a run that is killed (even with SIGKILL) leaves no lock behind, and nothing is
// named for it.
//
// A run killed outright (SIGKILL, a crash, a power loss) cannot remove its temporary
// files. Where the file system has unnamed temporaries (O_TMPFILE), a file being
// written has no name until it is complete, so nothing is left; elsewhere (and for a
// png folder's pictures) the hidden names carry the writer's process id,
// ".echocube-PID-XXXXXX", and the next run that holds the folder's lock removes those
// whose writer is gone, and says how much it removed.
#pragma once

#include <filesystem>
#include <string>

namespace echocube::record {

// What a run does when another run is writing the same folder.
enum class OtherRun { wait, fail };

// Takes the advisory lock of `fd` (a folder or a FIFO, open) for the rest of its
// life: at once, or once the run that holds it ends, unless `other` says to fail.
// `what` names the target in messages ("'out/show.raw'"). Returns false where the
// file system has no such locks (the run then goes on without). Throws os::Failure
// when another run holds it and `other` is fail, os::ShowStopped when a stop signal
// comes while waiting.
bool lock_for_run(int fd, const std::string& what, OtherRun other);

// In the folder open as `folder_fd`, whose lock this run holds: removes the hidden
// temporary files of runs that ended without cleaning up, and says on standard error
// how many and how much it removed; names those of an older version's runs (which
// cannot tell whether their writer is gone), without removing them. `folder` names
// the folder in the messages.
void remove_left_temporaries(int folder_fd, const std::filesystem::path& folder);

// The hidden name of a temporary file written by this process: ".echocube-PID-"
// followed by `random` and `suffix`.
std::string temporary_file_name(const std::string& random, std::string_view suffix);

}  // namespace echocube::record
