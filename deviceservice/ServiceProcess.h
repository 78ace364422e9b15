// The process frame of the device service: privileges, the board directory,
// the single-instance guard and the log file.
#pragma once

#include <sys/types.h>

// A user id given as a plain decimal number; false for anything else
// (signs, hexadecimal, trailing characters, an empty text, out of range).
bool ParseUserId(const char* text, uid_t* uid);

// Drops every privilege for uid: supplementary groups, group, user. Each step
// is checked; false (with a message) when any fails or root could be regained.
bool DropPrivileges(uid_t uid);

// True for an owner the service trusts with its files: root or itself.
bool TrustedOwner(uid_t owner);

enum class BoardDirectory {
    Ready,       // a directory of a trusted owner, world-writable and sticky
    Missing,     // could not be made within the attempts
    Untrusted,   // someone else's, and it could not be moved aside
};

// Makes /tmp/nuvraboard (up to attempts tries, pauseSeconds apart), never
// following a link. Anything there that is not a trusted owner's sticky
// directory is renamed to a unique name in /tmp and the directory made anew.
BoardDirectory MakeBoardDirectory(int attempts = 19, unsigned int pauseSeconds = 2);

// True when this process may run; it has then written its pid file. Only a
// regular file of a trusted owner counts as a pid file (anything else is
// replaced); false when another instance runs or the path cannot be taken.
bool SingleInstance();

// Removes the pid file SingleInstance wrote, when the file at the path is
// still that one (another instance may have replaced it since).
void RemovePidFile();

// Reopens standard error onto the per-pid log file unless HVWLOG is a number
// of 0 or less.
void OpenLogFile();

// Makes the calibration folder (and its parent) when it is missing: owner
// root, group halvane when that group exists (else root), mode 2775; never
// through a link. Whatever already stands at the path is left as it is.
void MakeCalibrationDirectory();
