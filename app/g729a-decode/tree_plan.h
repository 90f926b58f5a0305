// Where the inputs of folder trees (-R) and of inputs named under a folder
// (--relative-to) go in the output folder: the same relative paths, with
// the extension of decoded files replaced.
#pragma once

#include <string>
#include <vector>

#include "g729a-decode/tree_walk.h"

// relative with the last extension of its last name replaced by extension
// (".wav"), or extension added when that name has none.
std::string with_extension(const std::string &relative, const std::string &extension);

// The folder of a relative path ("" for a name alone).
std::string folder_of(const std::string &relative);

// input's path relative to folder, compared as absolute paths made plain
// (no "." or ".." left, links not followed); false when input is not under
// folder.
bool relative_under(const std::string &input, const std::string &folder, std::string *relative);

// What the trees of -R hold, each entry with its place in the output folder.
struct TreeInputs {
    // Decoded: the inputs and their outputs.
    std::vector<std::string> coded, coded_outputs;
    // Captures and the folders their outputs go to.
    std::vector<std::string> captures, capture_folders;
    // Other audio, each with the path a copy of it takes.
    std::vector<TreeEntry> other_audio;
    std::vector<std::string> other_audio_outputs;
    // Left out: links to folders, loops, broken links, other files, the
    // output folder inside a tree.
    std::vector<TreeEntry> left_out;
    // Folders that could not be read.
    std::vector<TreeEntry> unlisted;
};

// The trees under roots: with one root its entries go to outdir under their
// relative paths, with several to outdir/<base name of the root>/...
TreeInputs gather_trees(const std::vector<std::string> &roots, const std::string &outdir,
                        bool follow, bool force_raw, const std::string &extension);
