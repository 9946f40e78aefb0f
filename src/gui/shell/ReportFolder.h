#pragma once
// Where File > Open... writes the tag report that its window shows: a folder of the program's own
// for this user, never the folder of the opened file (which may hold a file of the user's own of
// that name, or be read-only).
#include <string>

// $XDG_CACHE_HOME/anulex when XDG_CACHE_HOME names an absolute folder, else ~/.cache/anulex.
// The folder (and a missing cache folder above it) is made with mode 0700 when missing; a folder
// that cannot be made raises its fault.
std::string ReportFolder();
