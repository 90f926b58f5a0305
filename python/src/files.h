// The module's file functions: read() through the commands' coded-source
// handling, and convert() through g729a2pcm's own conversion.
#pragma once

#include <pybind11/pybind11.h>

namespace g729a_python {

// Registers read_file, read_bytes and convert_file in the module.
void add_file_functions(pybind11::module_ &module);

}  // namespace g729a_python
