#include "g729a-decode/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/capture_magic.h"
#include "io/wav_format.h"
#include "io/wav_source.h"

namespace {

// The names, in lower case, of what is decoded as frames when it is not a WAV.
const char *const FRAME_EXTENSIONS[] = {".g729", ".g729a", ".raw", ".bit", ".wav"};

// A folder being walked, by device and inode, to find loops.
using FolderId = std::pair<dev_t, ino_t>;

std::string joined(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Up to WAV_SCAN_LIMIT first bytes of a regular file; empty when it cannot
// be read (opening it as a source then says why).
std::vector<unsigned char> head_of(const std::string &path)
{
    std::vector<unsigned char> head(WAV_SCAN_LIMIT);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    head.resize(got);
    return head;
}

bool is_wave_form(const std::vector<unsigned char> &head)
{
    return head.size() >= 12 && has_riff_tag(head.data(), head.size()) &&
           std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

// A regular file's kind: by its content, then by its name.
EntryKind file_kind(const std::string &path, const std::string &name, bool force_raw,
                    std::string *detail)
{
    if (force_raw)
        return EntryKind::CODED;
    const std::vector<unsigned char> head = head_of(path);
    if (is_wave_form(head)) {
        if (std::optional<std::string> declared = declared_non_g729_format(head.data(), head.size())) {
            static const std::string prefix = "the format chunk declares ";
            *detail = declared->compare(0, prefix.size(), prefix) == 0 ? declared->substr(prefix.size())
                                                                       : *declared;
            return EntryKind::OTHER_AUDIO;
        }
        return EntryKind::CODED;
    }
    if (capture::has_capture_magic(head.data(), head.size()))
        return EntryKind::CAPTURE;
    return has_frame_extension(name) ? EntryKind::CODED : EntryKind::OTHER_FILE;
}

struct Walk {
    bool follow;
    bool force_raw;
    std::vector<FolderId> open_folders;  // the folders from the root to the one walked
    bool has_output_folder;
    FolderId output_folder;
    std::vector<TreeEntry> entries;
};

// The names in a folder but "." and "..", in byte order; false with errno
// set when it cannot be read.
bool names_in(const std::string &folder, std::vector<std::string> *names)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    errno = 0;
    while (const struct dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    closedir(dir);
    errno = error;
    std::sort(names->begin(), names->end());
    return error == 0;
}

void walk_folder(Walk &w, const std::string &path, const std::string &relative, const struct stat &st)
{
    w.open_folders.emplace_back(st.st_dev, st.st_ino);
    std::vector<std::string> names;
    if (!names_in(path, &names)) {
        w.entries.push_back(TreeEntry{path, relative, EntryKind::UNLISTED, std::strerror(errno)});
        w.open_folders.pop_back();
        return;
    }
    for (const std::string &name : names) {
        TreeEntry entry{joined(path, name), joined(relative, name), EntryKind::OTHER_FILE, {}};
        struct stat link, target;
        if (lstat(entry.path.c_str(), &link) != 0)
            continue;  // gone since the folder was read
        const bool is_link = S_ISLNK(link.st_mode);
        if (is_link && stat(entry.path.c_str(), &target) != 0) {
            entry.kind = EntryKind::BROKEN_LINK;
        } else {
            const struct stat &what = is_link ? target : link;
            if (S_ISDIR(what.st_mode)) {
                if (w.has_output_folder && FolderId(what.st_dev, what.st_ino) == w.output_folder) {
                    entry.kind = EntryKind::OUTPUT_FOLDER;
                } else if (is_link && !w.follow) {
                    entry.kind = EntryKind::FOLDER_LINK;
                } else if (std::find(w.open_folders.begin(), w.open_folders.end(),
                                     FolderId(what.st_dev, what.st_ino)) != w.open_folders.end()) {
                    entry.kind = EntryKind::LOOP;
                } else {
                    walk_folder(w, entry.path, entry.relative, what);
                    continue;
                }
            } else if (S_ISREG(what.st_mode)) {
                entry.kind = file_kind(entry.path, name, w.force_raw, &entry.detail);
            }
        }
        w.entries.push_back(std::move(entry));
    }
    w.open_folders.pop_back();
}

}  // namespace

bool has_frame_extension(const std::string &name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot);
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char *known : FRAME_EXTENSIONS)
        if (extension == known)
            return true;
    return false;
}

std::vector<TreeEntry> walk_tree(const std::string &root, bool follow, bool force_raw,
                                 const std::string &outdir)
{
    struct stat st;
    const bool has_output_folder = stat(outdir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    Walk w{follow, force_raw, {}, has_output_folder, FolderId(st.st_dev, st.st_ino), {}};
    const int error = stat(root.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
        w.entries.push_back(TreeEntry{root, "", EntryKind::UNLISTED, std::strerror(error)});
        return w.entries;
    }
    walk_folder(w, root, "", st);
    return w.entries;
}
