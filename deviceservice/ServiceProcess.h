// The process frame of the device service: privileges, the board directory,
// the single-instance guard and the log file.
#pragma once

#include <sys/types.h>

// Drops every privilege for uid: supplementary groups, group, user. Each step
// is checked; false (with a message) when any fails or root could be regained.
bool DropPrivileges(uid_t uid);

// Makes /tmp/nuvraboard (up to 19 attempts, 2 s apart) without following a
// link planted in its place; the directory is world-writable and sticky.
bool MakeBoardDirectory(int attempts = 19, unsigned int pauseSeconds = 2);

// True when this process may run; it has then written its pid file.
bool SingleInstance();

// Reopens standard error onto the per-pid log file unless HVWLOG is a number
// of 0 or less.
void OpenLogFile();
