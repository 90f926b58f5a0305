// The files under the folders of -R: every entry of a tree, each judged by
// what it is (by content, then by name), in byte order of the names.
#pragma once

#include <string>
#include <vector>

// What an entry met in a tree is, and so what -R makes of it.
enum class EntryKind {
    CODED,        // a WAV of G.729 frames, a raw frame extension, or any file under --raw
    CAPTURE,      // a pcap or pcapng file
    OTHER_AUDIO,  // a WAV whose format chunk declares other audio: skipped, or copied
    OTHER_FILE,   // anything else: left out
    FOLDER_LINK,  // a symbolic link to a folder, not followed without --follow
    LOOP,         // under --follow, a link to a folder that holds it
    BROKEN_LINK,  // a symbolic link to nothing
    UNLISTED,     // a folder that cannot be read
    OUTPUT_FOLDER,  // the output folder itself, inside the tree: never walked
};

struct TreeEntry {
    std::string path;      // the root joined with relative
    std::string relative;  // from the root, its names kept byte for byte
    EntryKind kind;
    // OTHER_AUDIO: what the format chunk declares ("16-bit PCM");
    // UNLISTED: why the folder cannot be read.
    std::string detail;
};

// The extensions (in any case) whose files are taken as raw frames, or as
// damaged WAV files (".wav" without "RIFF"), when their content is no WAV:
// decoded, or failed.
bool has_frame_extension(const std::string &name);

// Every entry under root, depth first, the entries of a folder in byte
// order. Symbolic links to files are followed; links to folders are listed
// as FOLDER_LINK, or with follow walked too, a link to a folder that holds
// it (the same device and inode) being a LOOP. The folder outdir (when it
// exists) is listed as OUTPUT_FOLDER and not walked, so that earlier
// outputs are not taken for inputs. With force_raw every regular file is
// CODED.
std::vector<TreeEntry> walk_tree(const std::string &root, bool follow, bool force_raw,
                                 const std::string &outdir);
