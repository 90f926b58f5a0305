#include "g729a-decode/tree_plan.h"

#include <filesystem>

#include "g729a-decode/batch.h"

namespace {

// The last name of a path, trailing slashes aside.
std::string last_name(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string in_folder(const std::string &outdir, const std::string &relative)
{
    return relative.empty() ? outdir : path_in(outdir, relative);
}

}  // namespace

std::string with_extension(const std::string &relative, const std::string &extension)
{
    const size_t slash = relative.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = relative.rfind('.');
    if (dot != std::string::npos && dot > start)
        return relative.substr(0, dot) + extension;
    return relative + extension;
}

std::string folder_of(const std::string &relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

bool relative_under(const std::string &input, const std::string &folder, std::string *relative)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = fs::absolute(input, error).lexically_normal();
    fs::path base = fs::absolute(folder, error).lexically_normal();
    if (error)
        return false;
    if (base.filename().empty())  // a folder named with a slash at its end
        base = base.parent_path();
    auto f = file.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++f)
        if (f == file.end() || *f != *b)
            return false;
    fs::path rest;
    for (; f != file.end(); ++f)
        rest /= *f;
    if (rest.empty())
        return false;
    *relative = rest.string();
    return true;
}

TreeInputs gather_trees(const std::vector<std::string> &roots, const std::string &outdir,
                        bool follow, bool force_raw, const std::string &extension)
{
    TreeInputs t;
    for (const std::string &root : roots) {
        const std::string root_out = roots.size() > 1 ? path_in(outdir, last_name(root)) : outdir;
        for (TreeEntry &entry : walk_tree(root, follow, force_raw, outdir)) {
            switch (entry.kind) {
            case EntryKind::CODED:
                t.coded.push_back(entry.path);
                t.coded_outputs.push_back(path_in(root_out, with_extension(entry.relative, extension)));
                break;
            case EntryKind::CAPTURE:
                t.captures.push_back(entry.path);
                t.capture_folders.push_back(in_folder(root_out, folder_of(entry.relative)));
                break;
            case EntryKind::OTHER_AUDIO:
                t.other_audio_outputs.push_back(path_in(root_out, entry.relative));
                t.other_audio.push_back(std::move(entry));
                break;
            case EntryKind::UNLISTED: t.unlisted.push_back(std::move(entry)); break;
            case EntryKind::OTHER_FILE:
            case EntryKind::OUTPUT_FOLDER:
            case EntryKind::FOLDER_LINK:
            case EntryKind::LOOP:
            case EntryKind::BROKEN_LINK: t.left_out.push_back(std::move(entry)); break;
            }
        }
    }
    return t;
}
