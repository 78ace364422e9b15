// --help and --version for every program of the suite, answered before the
// program opens a display, a window or a device.
#pragma once

namespace nuvra {

// When the first argument is exactly "--help" or "--version", prints the
// usage text or "<program> <version>" on standard output and returns true;
// the caller then ends with status 0. Any other command line returns false
// and is left to the program's own words.
bool answerInfoOption(int argc, char** argv, const char* program, const char* usage);

} // namespace nuvra
