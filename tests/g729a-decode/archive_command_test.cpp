// g729a-decode on archives: -R over a planted tree (nested folders, equal
// base names, .WAV beside .wav, PCM and µ-law WAVs, raw dumps, a capture,
// links to a file, to a folder and back up, a damaged file, names with a
// space, an accent, a newline and a Latin-1 byte), --info, the report of
// kept outputs, a killed run resumed, --relative-to through
// find | xargs, and the clash rule.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_fixture.h"
#include "le_bytes.h"
#include "process.h"
#include "support.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test_process::Result;
using test_support::read_file;
using test_support::write_file;

const std::string DECODE = G729A_DECODE_COMMAND;

Bytes frames_of(const std::string &sample)
{
    Bytes out;
    for (const auto &f : test_support::coded_frames(test_support::repo_path("samples/" + sample + ".g729a.wav")))
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

Bytes g729_wav(const Bytes &frames)
{
    return test_support::riff({test_support::fmt_chunk(0x0083, 1, 8000, 0), test_support::padded_chunk("data", frames)});
}

Bytes other_audio(uint16_t tag, uint16_t bits)
{
    return test_support::riff({test_support::fmt_chunk(tag, 1, 8000, bits), test_support::padded_chunk("data", Bytes(800, 0x11))});
}

Bytes capture_of(const Bytes &frames)
{
    using namespace capture_test;
    std::vector<test_support::CodedFrame> coded(frames.size() / 10);
    for (size_t i = 0; i < coded.size(); i++)
        std::copy(frames.begin() + static_cast<long>(10 * i), frames.begin() + static_cast<long>(10 * i + 10),
                  coded[i].begin());
    CaptureBuilder capture(Format::PcapNano);
    add_stream(capture, Link::Ethernet, Flow{"127.0.0.1", 30000, "127.0.0.2", 30002}, 0x5EED,
               packetize(coded.size(), 2, 40000, 1234567, 1700000000LL * 1000000000LL), coded);
    return capture.bytes();
}

// Every regular file under root, by its path relative to root.
std::map<std::string, Bytes> tree_of(const std::string &root)
{
    std::map<std::string, Bytes> files;
    if (!fs::exists(root))
        return files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = read_file(entry.path().string());
    return files;
}

class Archive : public test_support::TempFolderTest {
protected:
    // A folder holding g729a-decode as a shell's PATH finds it: a script
    // that runs the command (through the emulator in a cross build).
    std::string command_folder() const
    {
        const std::string folder = path("bin");
        fs::create_directories(folder);
        std::string line = "exec";
        for (const std::string &word : test_process::through_emulator({DECODE}))
            line += " '" + word + "'";
        const std::string script = "#!/bin/sh\n" + line + " \"$@\"\n";
        write_file(folder + "/g729a-decode", Bytes(script.begin(), script.end()));
        fs::permissions(folder + "/g729a-decode", fs::perms::owner_all);
        return folder;
    }

    static Result run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{DECODE};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_process::run(argv);
    }

    // The planted archive under calls/, and what -R makes of it: each
    // decoded file's output path (relative) and its source.
    void plant()
    {
        const Bytes hello = frames_of("en-female-hello");
        const Bytes numbers = frames_of("es-male-numbers");
        for (const char *folder : {"calls/2024/01/15", "calls/2024/01/16", "elsewhere"})
            fs::create_directories(path(folder));
        const std::vector<std::pair<std::string, Bytes>> files = {
            {"calls/2024/01/15/call-0001.wav", g729_wav(hello)},
            {"calls/2024/01/16/call-0001.wav", g729_wav(numbers)},  // the same base name
            {"calls/2024/01/16/call-0002.wav", g729_wav(hello)},    // .WAV beside .wav: a clash
            {"calls/2024/01/16/call-0002.WAV", g729_wav(numbers)},
            {"calls/2024/01/15/dump.g729", numbers},
            {"calls/2024/01/15/dump2.G729A", hello},
            {"calls/2024/01/15/a name.bit", hello},
            {"calls/2024/01/15/new\nline.raw", numbers},
            {"calls/2024/lat\xf1.wav", g729_wav(hello)},
            {"calls/2024/01/16/Jos\xc3\xa9.G729", numbers},  // an accent in UTF-8
            {"calls/2024/01/15/pcm.wav", other_audio(1, 16)},
            {"calls/2024/01/16/ulaw.wav", other_audio(7, 8)},
            {"calls/2024/damaged.wav", Bytes{'j', 'u', 'n', 'k', 'j', 'u', 'n', 'k'}},
            {"calls/2024/01/trunk.pcap", capture_of(hello)},
            {"calls/notes.txt", Bytes{'h', 'i'}},
            {"elsewhere/linked.wav", g729_wav(numbers)},
        };
        for (const auto &[name, bytes] : files)
            write_file(path(name), bytes);
        fs::create_symlink("../../elsewhere/linked.wav", path("calls/2024/file-link.wav"));
        fs::create_directory_symlink("../elsewhere", path("calls/folder-link"));
        fs::create_directory_symlink("../..", path("calls/2024/01/up"));  // back to calls/: a loop
    }

    // What decoding one file alone gives, or a capture alone into a folder.
    Bytes alone(const std::string &input, const std::vector<std::string> &options = {})
    {
        std::vector<std::string> args = options;
        args.insert(args.end(), {path(input), path("alone.wav")});
        EXPECT_EQ(run(args).exit_code, 0) << input;
        Bytes bytes = read_file(path("alone.wav"));
        fs::remove(path("alone.wav"));
        return bytes;
    }

    std::map<std::string, Bytes> capture_alone(const std::string &input)
    {
        fs::remove_all(path("alone"));
        EXPECT_EQ(run({"-q", "-d", path("alone"), path(input)}).exit_code, 0);
        return tree_of(path("alone"));
    }
};

// -R mirrors the tree: what it decodes equals each file decoded alone, by
// the same relative path and bytes of the names; other audio is skipped, or
// copied unchanged; a link to a folder is followed only with --follow, and
// a loop then left out; the summary counts each kind; clashing names and
// the damaged file fail, the rest is decoded.
TEST_F(Archive, RecursiveMirrorsTheTree)
{
    plant();
    std::map<std::string, Bytes> decoded = {
        {"2024/01/15/call-0001.wav", alone("calls/2024/01/15/call-0001.wav")},
        {"2024/01/16/call-0001.wav", alone("calls/2024/01/16/call-0001.wav")},
        {"2024/01/15/dump.wav", alone("calls/2024/01/15/dump.g729")},
        {"2024/01/15/dump2.wav", alone("calls/2024/01/15/dump2.G729A")},
        {"2024/01/15/a name.wav", alone("calls/2024/01/15/a name.bit")},
        {"2024/01/15/new\nline.wav", alone("calls/2024/01/15/new\nline.raw")},
        {"2024/lat\xf1.wav", alone("calls/2024/lat\xf1.wav")},
        {"2024/01/16/Jos\xc3\xa9.wav", alone("calls/2024/01/16/Jos\xc3\xa9.G729")},
        {"2024/file-link.wav", alone("calls/2024/file-link.wav")},
    };
    for (const auto &[name, bytes] : capture_alone("calls/2024/01/trunk.pcap"))
        decoded["2024/01/" + name] = bytes;
    const auto with = [&](std::map<std::string, Bytes> more) {
        more.insert(decoded.begin(), decoded.end());
        return more;
    };
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, Bytes> tree;
        std::string summary;
    };
    const Case cases[] = {
        {{}, decoded,
         "decoded 10, copied 0, skipped 5 (2 not G.729 audio, 2 links to folders, 1 other file), failed 3"},
        {{"--copy-other"},
         with({{"2024/01/15/pcm.wav", read_file(path("calls/2024/01/15/pcm.wav"))},
               {"2024/01/16/ulaw.wav", read_file(path("calls/2024/01/16/ulaw.wav"))}}),
         "decoded 10, copied 2, skipped 3 (2 links to folders, 1 other file), failed 3"},
        {{"--follow"}, with({{"folder-link/linked.wav", alone("elsewhere/linked.wav")}}),
         "decoded 11, copied 0, skipped 4 (2 not G.729 audio, 1 loop, 1 other file), failed 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "-R" : c.options[0]);
        fs::remove_all(path("out"));
        std::vector<std::string> args = {"-v", "-j", "3", "-R", "-d", path("out")};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        args.push_back(path("calls"));
        const Result r = run(args);
        EXPECT_EQ(r.exit_code, 3) << r.errors;
        EXPECT_EQ(tree_of(path("out")), c.tree);
        EXPECT_NE(r.errors.find("g729a-decode: " + c.summary + "\n"), std::string::npos) << r.errors;
        for (const char *failed : {"calls/2024/01/16/call-0002.wav: its output name is also ",
                                   "calls/2024/01/16/call-0002.WAV: its output name is also ",
                                   "calls/2024/damaged.wav: not a WAV file"})
            EXPECT_NE(r.errors.find(path(failed)), std::string::npos) << failed << "\n" << r.errors;
        if (c.options.empty()) {
            for (const char *listed : {"calls/2024/01/15/pcm.wav: skipped: not G.729 (16-bit PCM)",
                                       "calls/2024/01/16/ulaw.wav: skipped: not G.729 (8-bit \u00b5-law)",
                                       "calls/folder-link: skipped: a link to a folder", "calls/notes.txt: skipped"})
                EXPECT_NE(r.errors.find(path(listed)), std::string::npos) << listed << "\n" << r.errors;
        }
    }

    // Without the failures the run is a success, and a run again with
    // --skip-existing leaves every output and counts them (the capture is
    // read again, its streams' outputs left).
    fs::remove(path("calls/2024/damaged.wav"));
    fs::remove(path("calls/2024/01/16/call-0002.WAV"));
    fs::remove_all(path("out"));
    EXPECT_EQ(run({"-q", "-R", "-d", path("out"), path("calls")}).exit_code, 0);
    const std::map<std::string, Bytes> first = tree_of(path("out"));
    EXPECT_EQ(first.size(), decoded.size() + 1);
    const Result again = run({"--skip-existing", "-R", "-d", path("out"), path("calls")});
    EXPECT_EQ(again.exit_code, 0) << again.errors;
    EXPECT_EQ(tree_of(path("out")), first);
    EXPECT_NE(again.errors.find("decoded 1, copied 0, skipped 15 (10 outputs that exist, 2 not G.729 audio"),
              std::string::npos)
        << again.errors;
}

// An output folder inside the tree is not walked: a run again finds the
// same inputs, and raw outputs are not taken for frames. The tree itself as
// the output folder is a usage error.
TEST_F(Archive, OutputFolderInsideTheTreeIsLeftOut)
{
    plant();
    for (const char *container : {"wav", "raw"}) {
        SCOPED_TRACE(container);
        fs::remove_all(path("calls/decoded"));
        const std::vector<std::string> args = {"-q", "--container", container, "--skip-existing", "-R", "-d",
                                               path("calls/decoded"), path("calls")};
        EXPECT_EQ(run(args).exit_code, 3);
        const std::map<std::string, Bytes> first = tree_of(path("calls/decoded"));
        EXPECT_EQ(first.size(), 10u);
        EXPECT_EQ(run(args).exit_code, 3);
        EXPECT_EQ(tree_of(path("calls/decoded")), first);
    }
    const Result itself = run({"-R", "-d", path("calls/"), path("calls")});
    EXPECT_EQ(itself.exit_code, 1);
    EXPECT_NE(itself.errors.find("is the folder " + path("calls") + " itself"), std::string::npos) << itself.errors;
}

// With several folders each is mirrored under its base name, and a file
// named among them goes to the output folder as with -d.
TEST_F(Archive, SeveralFoldersAndFiles)
{
    plant();
    const Result r = run({"-q", "-R", "-d", path("out"), path("calls/2024/01/15"), path("elsewhere"),
                          path("calls/2024/lat\xf1.wav")});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    const std::map<std::string, Bytes> tree = tree_of(path("out"));
    const std::set<std::string> expected = {"15/call-0001.wav", "15/dump.wav",         "15/dump2.wav",
                                            "15/a name.wav",    "15/new\nline.wav",    "elsewhere/linked.wav",
                                            "lat\xf1.wav"};
    std::set<std::string> names;
    for (const auto &entry : tree)
        names.insert(entry.first);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(tree.at("elsewhere/linked.wav"), alone("elsewhere/linked.wav"));
}

// Inputs whose outputs would share a name each fail with status 2, told
// before anything is decoded; the other inputs are decoded (the flat -d of
// many folders' files, as find | xargs gives them).
TEST_F(Archive, ClashFailsOnlyItsFiles)
{
    plant();
    const std::vector<std::string> inputs = {path("calls/2024/01/15/call-0001.wav"),
                                             path("calls/2024/01/16/call-0001.wav"),
                                             path("calls/2024/01/15/dump.g729"), path("calls/2024/lat\xf1.wav")};
    std::vector<std::string> args = {"-v", "-j", "1", "-d", path("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Result r = run(args);
    EXPECT_EQ(r.exit_code, 2) << r.errors;
    const std::vector<std::string> lines = test_process::lines_of(r.errors);
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 0; i < 2; i++)
        EXPECT_EQ(lines[i], "g729a-decode: " + inputs[i] + ": its output name is also " + inputs[1 - i] + "'s (" +
                                path("out/call-0001.wav") + "); not decoded");
    const std::map<std::string, Bytes> tree = tree_of(path("out"));
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.at("dump.wav"), alone("calls/2024/01/15/dump.g729"));
    EXPECT_NE(r.errors.find("2 of 4 files failed"), std::string::npos) << r.errors;
}

// --relative-to keeps each input's path under the folder, so that
// find -print0 | xargs -0 in batches builds the tree -R builds; an input
// outside the folder is a usage error naming it, with nothing written.
TEST_F(Archive, RelativeToThroughXargs)
{
    plant();
    fs::remove(path("calls/2024/01/16/call-0002.WAV"));
    ASSERT_EQ(run({"-q", "-R", "-d", path("tree"), path("calls")}).exit_code, 3);
    const std::map<std::string, Bytes> tree = tree_of(path("tree"));
    std::map<std::string, Bytes> wanted;
    for (const char *name : {"2024/01/15/call-0001.wav", "2024/01/16/call-0001.wav", "2024/01/16/call-0002.wav",
                             "2024/lat\xf1.wav", "2024/file-link.wav", "2024/01/15/dump.wav"})
        wanted[name] = tree.at(name);
    const std::string command = "cd '" + dir_ + "' && PATH='" + command_folder() +
                                "':$PATH && find calls '(' -name '*.wav' ! -name pcm.wav ! -name ulaw.wav ! -name "
                                "damaged.wav ')' -print0 -o -name '*.g729' -print0 | xargs -0 -n 3 "
                                "g729a-decode -q --relative-to calls -d out";
    const Result r = test_process::run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(tree_of(path("out")), wanted);

    const Result outside = run({"--relative-to", path("calls"), "-d", path("out2"), path("elsewhere/linked.wav")});
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_NE(outside.errors.find(path("elsewhere/linked.wav") + " is not under " + path("calls")), std::string::npos)
        << outside.errors;
    EXPECT_FALSE(fs::exists(path("out2")));
}

TEST_F(Archive, UsageErrors)
{
    plant();
    const std::vector<std::vector<std::string>> cases = {
        {"-R", path("calls")},
        {"--follow", "-d", path("out"), path("calls")},
        {"--copy-other", "-d", path("out"), path("calls")},
        {"-R", "--stereo", "-d", path("out"), path("calls")},
        {"-R", "--relative-to", path("calls"), "-d", path("out"), path("calls")},
        {"--relative-to", path("calls"), path("calls/notes.txt"), path("out.wav")},
        {"--relative-to=", "-d", path("out"), path("calls/notes.txt")},
        {"--json", path("calls/notes.txt"), path("out.wav")},
        {"--info", "-d", path("out"), path("calls/notes.txt")},
        {"--info", "--report", path("out.wav"), path("calls/notes.txt")},
        {"--info", "--json"},
    };
    for (const auto &args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args[1];
        EXPECT_NE(r.errors.find("Try 'g729a-decode --help'"), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(path("out")));
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// An output --skip-existing leaves is reported with the frames it holds,
// as the run that wrote it reported them, at any rate and format; a raw
// output's frames are not known (null).
TEST_F(Archive, SkippedOutputsTellTheirFrames)
{
    plant();
    struct Case {
        std::vector<std::string> options;
        std::string frames;  // as the report writes them
    };
    const Case cases[] = {
        {{}, "\"frames\": 504, "},
        {{"--rate", "11025", "--format", "f32"}, "\"frames\": 504, "},
        {{"--rate", "44100", "--format", "f64"}, "\"frames\": 504, "},
        {{"--container", "raw"}, "\"frames\": null, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "s16" : c.options[1]);
        fs::remove_all(path("out"));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", "--report-append", path("report.jsonl"), "-d", path("out"),
                                 path("calls/2024/01/15/dump.g729")});
        fs::remove(path("report.jsonl"));
        ASSERT_EQ(run(args).exit_code, 0);
        args.insert(args.begin(), "--skip-existing");
        ASSERT_EQ(run(args).exit_code, 0);
        const Bytes report = read_file(path("report.jsonl"));
        const std::vector<std::string> lines = test_process::lines_of(std::string(report.begin(), report.end()));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("\"frames\": 504, "), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("skipped: the output exists"), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find(c.frames), std::string::npos) << lines[1];
    }
}

// --info on every kind of file, as text and as JSON: the fields each kind
// has, the findings, and the exit status decoding would end with.
TEST_F(Archive, InfoOnEveryKind)
{
    plant();
    const Bytes numbers = frames_of("es-male-numbers");  // 504 frames
    Bytes cut = g729_wav(numbers);
    cut.resize(cut.size() - 2005);  // 200 frames and 5 bytes gone
    write_file(path("cut.wav"), cut);
    Bytes trailing = numbers;
    trailing.insert(trailing.end(), {1, 2, 3});
    write_file(path("trailing.g729"), trailing);
    Bytes noise(4000);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    write_file(path("noise.g729"), noise);
    struct Case {
        std::string file;
        int status;
        std::vector<std::string> text;  // lines of its block
        std::string json;               // a part of its JSON object
    };
    const Case cases[] = {
        {"calls/2024/01/16/call-0001.wav", 0,
         {"  kind: wav with format tag 131 (0x0083)", "  frames: 504", "  duration: 5.04 s", "  declared frames: 504",
          "  cut short: no", "  bytes after the last frame: 0", "  parity failures: 0", "  status: 0"},
         "\"kind\": \"wav\", \"format_tag\": 131, \"frames\": 504, \"audio_seconds\": 5.04, \"declared_frames\": 504, "
         "\"cut_short\": false, \"trailing_bytes\": 0, \"parity_failures\": 0, \"findings\": [], \"status\": 0"},
        {"cut.wav", 0,
         {"  frames: 303", "  declared frames: 504", "  cut short: yes", "  bytes after the last frame: 5",
          "  finding: the data chunk declares 504 frames; the file holds 303: the recording is cut short"},
         "\"frames\": 303, \"audio_seconds\": 3.03, \"declared_frames\": 504, \"cut_short\": true, \"trailing_bytes\": 5"},
        {"trailing.g729", 0,
         {"  kind: raw frames", "  frames: 504", "  declared frames: none", "  bytes after the last frame: 3"},
         "\"kind\": \"raw frames\", \"format_tag\": null, \"frames\": 504, \"audio_seconds\": 5.04, \"declared_frames\": "
         "null, \"cut_short\": false, \"trailing_bytes\": 3"},
        {"noise.g729", 3, {"  frames: 400", "  status: 3"}, "\"frames\": 400, "},
        {"calls/2024/01/16/ulaw.wav", 3,
         {"  kind: wav with format tag 7 (0x0007)", "  finding: not G.729: the format chunk declares 8-bit \u00b5-law"},
         "\"format_tag\": 7, \"frames\": null, "},
        {"calls/2024/damaged.wav", 3, {"  finding: not a WAV file: named .wav, it does not begin with RIFF (--raw takes it as frames)"},
         "\"status\": 3"},
        {"calls/2024/01/trunk.pcap", 0,
         {"  kind: capture",
          "  stream: 00005eed 127.0.0.1:30000 -> 127.0.0.2:30002 pt=18 first=1700000000.000000000 "
          "last=1700000003.240000000 packets=163 frames=325 lost=0 duplicates=0 reordered=0 late=0 sid=0 "
          "odd_payload_bytes=0 timestamp_jumps=0"},
         "\"kind\": \"capture\", \"format_tag\": null, \"streams\": [{"},
        {"missing.wav", 2, {"  kind: unknown", "  finding: cannot open: No such file or directory"}, "\"status\": 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Result text = run({"--info", path(c.file)});
        EXPECT_EQ(text.exit_code, c.status) << text.errors;
        const std::vector<std::string> lines = test_process::lines_of(text.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], path(c.file));
        for (const std::string &line : c.text)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << text.output;
        const Result json = run({"--info", "--json", path(c.file)});
        EXPECT_EQ(json.exit_code, c.status);
        EXPECT_EQ(json.output.rfind("{\"input\": \"" + path(c.file) + "\", ", 0), 0u) << json.output;
        EXPECT_NE(json.output.find(c.json), std::string::npos) << json.output;
        EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 1) << json.output;
    }
    // Several files: a block each, the highest status.
    const Result all = run({"--info", "--json", path("cut.wav"), path("noise.g729"), path("trailing.g729")});
    EXPECT_EQ(all.exit_code, 3);
    EXPECT_EQ(test_process::lines_of(all.output).size(), 3u);
}

// Names of files under root that are temporary outputs of a killed run.
std::vector<std::string> temporaries_under(const std::string &root)
{
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".g729a-decode-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// A -R -j 15 run over 300 files killed with SIGKILL midway, then run again
// with --skip-existing, gives the tree of a run that was not interrupted,
// and leaves no temporary file.
TEST_F(Archive, KilledRunResumesToTheSameTree)
{
    Bytes frames = frames_of("es-male-numbers");
    // An emulator runs the command some twenty times slower: shorter files.
    if (test_process::through_emulator({DECODE}).size() > 1)
        frames.resize(500);
    for (size_t i = 0; i < 300; i++) {
        const std::string folder = path("in/" + std::to_string(2020 + i % 3) + "/" + std::to_string(i % 10));
        fs::create_directories(folder);
        Bytes part;
        for (size_t r = 0; r < 1 + i % 4; r++)
            part.insert(part.end(), frames.begin(), frames.end());
        write_file(folder + "/call-" + std::to_string(i) + (i % 2 ? ".g729" : ".wav"), i % 2 ? part : g729_wav(part));
    }
    ASSERT_EQ(run({"-q", "-R", "-j", "15", "-d", path("whole"), path("in")}).exit_code, 0);
    const std::map<std::string, Bytes> whole = tree_of(path("whole"));
    ASSERT_EQ(whole.size(), 300u);

    bool killed = false;
    test_process::Options options;
    options.while_running = [&](pid_t pid) {
        // Killed once some outputs are in place, so that the run ends midway.
        for (int tries = 0; tries < 20000; tries++) {
            std::error_code error;
            if (fs::exists(path("out/2021/0"), error)) {
                killed = kill(pid, SIGKILL) == 0;
                return;
            }
            usleep(100);
        }
    };
    std::vector<std::string> argv = {DECODE, "-q", "-R", "-j", "15", "-d", path("out"), path("in")};
    const Result first = test_process::run(argv, options);
    if (!killed)
        GTEST_SKIP() << "the run ended before it could be killed";
    EXPECT_NE(first.exit_code, 0);
    EXPECT_LT(tree_of(path("out")).size(), 300u);
    argv.insert(argv.begin() + 1, "--skip-existing");
    const Result again = test_process::run(argv);
    EXPECT_EQ(again.exit_code, 0) << again.errors;
    EXPECT_EQ(tree_of(path("out")), whole);
    EXPECT_EQ(temporaries_under(path("out")), std::vector<std::string>());
}

// The README's recipes for a folder, as they stand, on the planted tree:
// the report they write parses as JSON, and each name, escaped or not,
// goes back to its bytes through os.fsencode.
TEST_F(Archive, ReadmeRecipesAndTheirReport)
{
    plant();
    const std::string command =
        "cd '" + dir_ + "' && PATH='" + command_folder() +
        "':$PATH && "
        "g729a-decode -R --skip-existing --report decoded/report.jsonl -d decoded calls; "
        "find calls -name '*.g729' -print0 | xargs -0 g729a-decode -q --relative-to calls -d decoded2";
    const Result r = test_process::run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(tree_of(path("decoded2")).size(), 1u);
    EXPECT_EQ(read_file(path("decoded2/2024/01/15/dump.wav")), read_file(path("decoded/2024/01/15/dump.wav")));
    const std::string check =
        "import json, os, sys\n"
        "names = set()\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    names.add(os.fsencode(json.loads(line)['input']))\n"
        "for name in [b'calls/2024/lat\\xf1.wav', b'calls/2024/01/15/new\\nline.raw', b'calls/2024/01/15/a name.bit',\n"
        "             b'calls/2024/01/15/pcm.wav', b'calls/2024/01/trunk.pcap']:\n"
        "    assert name in names, (name, names)\n";
    const Result parsed = test_process::run({"/usr/bin/python3", "-c", check, path("decoded/report.jsonl")}, {});
    EXPECT_EQ(parsed.exit_code, 0) << parsed.errors << parsed.output;
}

}  // namespace
