// The standard descriptors a command starts with.
#pragma once

// Which of the standard descriptors the program started without.
struct MissingStandardDescriptors {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens becomes its standard output or error, and
// no message ends up inside an output. Returns which were closed, so that
// "-" on one of them can be refused instead of read from or written to
// /dev/null.
MissingStandardDescriptors open_missing_standard_descriptors();
