// Exit statuses of the host programs (zr_play, tracker_fw): one cause, one status, the same in
// every program.
#pragma once

namespace zr_host {

inline constexpr int EXIT_DONE = 0;             // done; also when the listener stops live play
inline constexpr int EXIT_USAGE = 1;            // an option, a value or an output name is wrong
inline constexpr int EXIT_FILE = 2;             // a file cannot be read or written
inline constexpr int EXIT_NOT_A_MODULE = 3;     // no engine (MOD, S3M, XM) accepts the module
inline constexpr int EXIT_NO_SOUND_DEVICE = 4;  // live play, but no sound device (use --output)
inline constexpr int EXIT_INTERRUPTED = 130;    // a file render stopped by Ctrl-C (the file holds what came)
// 141 (128 + SIGPIPE) is no status of ours: the system ends a program whose standard output is a
// pipe that its reader has closed, as it ends every program in a pipeline (zr_play -o - | head).

// The one line that explains the statuses, for --help.
inline constexpr const char* EXIT_STATUS_HELP =
    "Exit status: 0 done, 1 usage error, 2 a file cannot be read or written, 3 no engine (MOD, S3M,\n"
    "XM) accepts the module, 4 no sound device (use --output), 130 a render stopped by\n"
    "Ctrl-C (the file is complete up to there), 141 standard output's reader went away (a closed pipe).";

}  // namespace zr_host
