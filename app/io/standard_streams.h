// The standard descriptors a command starts with.
#pragma once

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens becomes its standard output or error, and
// no message ends up inside an output.
void open_missing_standard_descriptors();
