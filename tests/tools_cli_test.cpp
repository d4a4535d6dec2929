// zr_play, tracker_fw and zr_pack run as programs on their command line: the exit status of each
// cause, the lines on standard error, and what is on disk afterwards (the module untouched, the
// output in the format its name asks for, standard output a WAV that sox reads).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "support/s3m_builder.h"
#include "support/xm_builder.h"
#include "tools_support.h"

namespace {

using namespace zr_tools_test;
namespace fs = std::filesystem;

// An Amiga period, where a smaller number is a higher pitch: otherSong() halves it to 214 to sound
// an octave above song().
constexpr uint16_t C3 = 428;
constexpr uint64_t SONG_FRAMES = 64 * 6 * 820;  // one 64-row pattern at speed 6, tempo 125

// Names an SDL audio driver that does not exist, so opening a device fails on every machine, with
// or without sound hardware. Renders to a file are run with it too, which shows that they need no
// device.
const std::vector<std::string> NO_DEVICE = {"SDL_AUDIODRIVER=zr_none"};

// One order entry and a single note: the shortest module that still fills a whole pattern. The
// tests call this again to get the expected bytes of song.mod, so each call has to build the same
// ones.
std::vector<uint8_t> song() { return squareSong({0}, 1).at(0, 0, 0, note(C3).sample(1)).build(); }
// Pattern 0 stands twice in the order list, so this plays for 2 x 314880 frames and visits 2 x 64
// = 128 rows. The tests of several modules use these figures to tell it from song().
std::vector<uint8_t> otherSong() { return squareSong({0, 0}, 1).at(0, 0, 1, note(C3 / 2).sample(1)).build(); }

// An XM of one instrument (a square wave) playing C-4.
std::vector<uint8_t> xmSong() {
    xm_test::Song song;
    song.instruments.push_back(xm_test::instrumentOf(xm_test::square()));
    song.patterns[0].at(0, 0, xm_test::cell(xm_test::C4, 1));
    return song.build();
}

// An S3M by Scream Tracker 3.20 with one 16-bit looped instrument and one 8-bit one.
std::vector<uint8_t> s3mSong() {
    s3m_test::Builder b;
    b.title = "s3m fixture";
    s3m_test::Instrument bass;
    bass.data = s3m_test::flatSample(400);
    bass.loopBegin = 100;
    bass.loopEnd = 400;
    // Flag 1 switches the loop on; without it the loop bounds above would count for nothing. The
    // lead sets neither flags nor volume, and the --info test expects the builder's defaults for
    // it: no loop, volume 64.
    bass.flags = 1;
    bass.volume = 48;
    bass.name = "bass line";
    s3m_test::Instrument lead;
    lead.data = s3m_test::flatSample(64);
    lead.name = "lead";
    b.instruments = {bass, lead};
    b.patterns[0].at(0, s3m_test::on(0).withNote(s3m_test::C4, 2));
    return b.build();
}

// An S3M whose one instrument's data, stored last, lose their last 30 bytes.
std::vector<uint8_t> cutS3mSong() {
    s3m_test::Builder b;
    b.minimumSize = 0;
    b.sampleGap = 1100;
    s3m_test::Instrument lead;
    lead.data = s3m_test::flatSample(100);
    b.instruments = {lead};
    b.patterns[0].at(0, s3m_test::on(0).withNote(s3m_test::C4, 1));
    std::vector<uint8_t> bytes = b.build();
    bytes.resize(bytes.size() - 30);
    return bytes;
}

// Puts a tag at byte 1080, where a 31-sample MOD keeps it: 20 bytes of title, 31 x 30 of sample
// headers, 2 of song length and restart, 128 of orders. `bytes` must hold at least 1084 bytes and
// `tag` at least four characters, as neither is checked.
std::vector<uint8_t> withTag(std::vector<uint8_t> bytes, const char* tag) {
    std::memcpy(&bytes[1080], tag, 4);
    return bytes;
}
// Zeros behind a magic text. `size` must be no less than the length of `magic`, since the copy has
// no bound of its own. Callers pass 3000, well above the 1084-byte minimum, so that the file is
// refused for its format and not for its length.
std::vector<uint8_t> startingWith(const std::string& magic, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    std::copy(magic.begin(), magic.end(), bytes.begin());
    return bytes;
}
// An S3M header of 1100 bytes: enabled channels 0..`channels`-1 and `orders` entries of pattern 0.
std::vector<uint8_t> s3mHeader(unsigned channels, unsigned orders) {
    // 1100 bytes get past the check for the smallest module (1084 bytes), so a refusal must come
    // from the header's content.
    std::vector<uint8_t> bytes(1100, 0);
    std::memcpy(&bytes[44], "SCRM", 4);
    // Only the low byte of the order count is written, which limits `orders` to 255. The order
    // list itself stays zero, and a zero entry means pattern 0.
    bytes[32] = static_cast<uint8_t>(orders);
    // The 32 channel settings lie at bytes 64 to 95, and 255 marks a channel as unused. With
    // `channels` = 0 all 32 are 255, which is the "none enabled" case; with 4, channels 0 to 3 are
    // enabled.
    for (unsigned c = 0; c < 32; ++c) bytes[64 + c] = c < channels ? 0 : 255;
    return bytes;
}

// The files every case finds in its folder.
void writeFixtures(const TempDir& dir) {
    writeFile(dir / "song.mod", song());
    writeFile(dir / "other.mod", otherSong());
    writeFile(dir / "song.s3m", s3mSong());
    writeFile(dir / "song.xm", xmSong());
    writeFile(dir / "exists.wav", {'k', 'e', 'e', 'p'});
    writeFile(dir / "exists.tsv", {'k', 'e', 'e', 'p'});
    writeFile(dir / "huge.mod", {});
    fs::resize_file(dir / "huge.mod", uint64_t{5} << 30);  // 5 GB, sparse: nothing of it is stored
    writeFile(dir / "empty.mod", {});
    writeFile(dir / "short.mod", std::vector<uint8_t>(500, 0));
    const std::string text = "# A README\n\nThis is no module at all, only words about one.\n";
    std::vector<uint8_t> words;
    while (words.size() < 3000) words.insert(words.end(), text.begin(), text.end());
    writeFile(dir / "words.mod", words);
    writeFile(dir / "xm.mod", startingWith("Extended Module: song", 3000));
    writeFile(dir / "it.s3m", startingWith("IMPM", 3000));
    writeFile(dir / "33ch.mod", withTag(song(), "33CH"));  // beyond every build's channels
    std::vector<uint8_t> cut = song();
    cut.resize(1500);
    writeFile(dir / "cut.mod", cut);
    writeFile(dir / "nochannels.s3m", s3mHeader(0, 1));
    writeFile(dir / "16ch.s3m", s3mHeader(16, 1));
    writeFile(dir / "cut.s3m", cutS3mSong());
    writeFile(dir / "noorders.s3m", s3mHeader(4, 0));
    fs::create_directory(dir / "folder");
}

// "@/name" stands for the case's folder / name, in arguments and in expected lines.
std::string expand(const std::string& text, const TempDir& dir) {
    std::string out = text;
    for (size_t at = out.find("@/"); at != std::string::npos; at = out.find("@/", at)) {
        // Joining an empty name leaves a separator at the end of the path, so that "@/song.mod"
        // becomes the folder, a slash and "song.mod".
        const std::string folder = (dir / "").string();
        out.replace(at, 2, folder);
        // The search goes on behind the inserted path. Started at the same place, it would replace
        // again, without end, if the folder's own path contained "@/".
        at += folder.size();
    }
    return out;
}

using FileCheck = std::function<void(const TempDir&)>;

struct CliCase {
    const char* name;
    const char* program;  // ZR_PLAY, TRACKER_FW or ZR_PACK
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;  // standard error has these lines, each containing its text
    FileCheck files = {};
    StdoutTo stdoutTo = StdoutTo::Captured;
    std::string out = {};  // standard output (when captured) contains this
};

void moduleUntouched(const TempDir& dir) {
    EXPECT_EQ(readFile(dir / "song.mod"), song());
    EXPECT_EQ(readFile(dir / "song.xm"), xmSong());
}
FileCheck absent(const std::string& name) {
    return [name](const TempDir& dir) { EXPECT_FALSE(fs::exists(dir / name)) << name; };
}
FileCheck soundFile(const std::string& name, int format) {
    return [name, format](const TempDir& dir) {
        const Wav w = readWav(dir / name);
        ASSERT_TRUE(w.ok) << name << ": " << w.error;
        EXPECT_EQ(w.format, format) << name;
        EXPECT_EQ(w.rate, 41016);
        EXPECT_EQ(w.channels, 2);
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// otherwise it would fall back to a dump of the struct's bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, StatusLinesAndFiles) {
    const CliCase& c = GetParam();
    TempDir dir;
    writeFixtures(dir);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir));
    const RunResult r = runWithStdout(c.program, args, NO_DEVICE, c.stdoutTo);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    const auto errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), c.err.size()) << r.err;
    for (size_t i = 0; i < c.err.size(); ++i) {
        EXPECT_NE(errLines[i].find(expand(c.err[i], dir)), std::string::npos) << errLines[i];
        EXPECT_LT(errLines[i].size(), 200u) << "one short line";
    }
    moduleUntouched(dir);
    if (c.files) c.files(dir);
}

const std::string SEE_HELP = "see zr_play --help";

std::vector<CliCase> cliCases() {
    const std::string zp = ZR_PLAY;
    const std::string fw = TRACKER_FW;
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // clang-format off
    return {
        // Usage errors: one line saying what is wrong, then where help is.
        {"BadOption", ZR_PLAY, {"--bogus", "@/song.mod"}, 1, {"zr_play: The following argument was not expected: --bogus", SEE_HELP}},
        {"NoModule", ZR_PLAY, {"-o", "@/out.wav"}, 1, {"MODULE", SEE_HELP}, absent("out.wav")},
        {"OnceAndLoop", ZR_PLAY, {"--once", "--loop", "-o", "@/out.wav", "@/song.mod"}, 1, {"--once excludes --loop", SEE_HELP}},
        {"SecondsNotANumber", ZR_PLAY, {"-t", "abc", "-o", "@/out.wav", "@/song.mod"}, 1,
         {"zr_play: -t/--seconds takes a number of seconds above 0 (such as 30 or 1.5), not \"abc\"", SEE_HELP}, absent("out.wav")},
        {"SecondsNegative", ZR_PLAY, {"-t", "-5", "-o", "@/out.wav", "@/song.mod"}, 1, {"not \"-5\"", SEE_HELP}},
        {"SecondsZero", ZR_PLAY, {"-t", "0", "-o", "@/out.wav", "@/song.mod"}, 1, {"not \"0\"", SEE_HELP}},
        {"GainOutOfRange", ZR_PLAY, {"--gain", "40", "-o", "@/out.wav", "@/song.mod"}, 1,
         {"--gain takes decibels from -60 to 30", SEE_HELP}, absent("out.wav")},
        {"EndlessFile", ZR_PLAY, {"--loop", "-o", "@/out.wav", "@/song.mod"}, 1, {"--loop with --output needs --seconds", SEE_HELP}},
        {"InfoWithOutput", ZR_PLAY, {"--info", "-o", "@/out.wav", "@/song.mod"}, 1, {"--info", SEE_HELP}},
        {"RawWithoutOutput", ZR_PLAY, {"--raw", "@/song.mod"}, 1, {"--raw needs --output", SEE_HELP}},
        // The output name: never the module, an existing file only with --force, a known extension.
        {"OutputIsTheModule", ZR_PLAY, {"-o", "@/song.mod", "@/song.mod"}, 1,
         {"zr_play: will not write over the module @/song.mod itself", SEE_HELP}},
        {"OutputIsTheModuleByAnotherPath", ZR_PLAY, {"--raw", "-o", "@/folder/../song.mod", "@/song.mod"}, 1,
         {"will not write over the module", SEE_HELP}},
        {"TraceIsTheModule", ZR_PLAY, {"-o", "@/out.wav", "--trace", "@/song.mod", "@/song.mod"}, 1,
         {"will not write over the module", SEE_HELP}, absent("out.wav")},
        {"OutputExists", ZR_PLAY, {"-o", "@/exists.wav", "@/song.mod"}, 1,
         {"zr_play: @/exists.wav exists: give --force to write over it", SEE_HELP},
         [](const TempDir& dir) { EXPECT_EQ(readFile(dir / "exists.wav").size(), 4u); }},
        {"OutputExistsForced", ZR_PLAY, {"--force", "-o", "@/exists.wav", "@/song.mod"}, 0,
         {"wrote @/exists.wav: 0:07.677 (314880 frames) of @/song.mod"}, soundFile("exists.wav", wav)},
        {"UnknownExtension", ZR_PLAY, {"-o", "@/out.mp3", "@/song.mod"}, 1,
         {"zr_play: cannot write @/out.mp3: its extension is none of .wav, .flac, .ogg, .aiff or .raw", SEE_HELP},
         absent("out.mp3")},
        {"SeveralModulesIntoOneFile", ZR_PLAY, {"-o", "@/out.wav", "@/song.mod", "@/other.mod"}, 1,
         {"with several modules, -o names a folder or holds %n", SEE_HELP}},
        {"SeveralModulesIntoOneName", ZR_PLAY, {"-o", "@/folder", "@/song.mod", "@/folder/../song.mod"}, 1,
         {"would both be written to @/folder/song.wav", SEE_HELP}},
        {"SeveralModulesToStandardOutput", ZR_PLAY, {"-o", "-", "@/song.mod", "@/other.mod"}, 1,
         {"several modules cannot all go to standard output", SEE_HELP}},
        // Files that cannot be read or written: status 2, our own words and the file's name.
        {"MissingModule", ZR_PLAY, {"-o", "@/out.wav", "@/none.mod"}, 2,
         {"zr_play: cannot read @/none.mod: No such file or directory"}},
        {"ModuleIsAFolder", ZR_PLAY, {"--info", "@/folder"}, 2, {"zr_play: cannot read @/folder: Is a directory"}},
        {"OutputFolderMissing", ZR_PLAY, {"-o", "@/nowhere/x.wav", "@/song.mod"}, 2,
         {"zr_play: cannot write @/nowhere/x.wav: No such file or directory"}},
        {"DiskFull", ZR_PLAY, {"-o", "/dev/full", "@/song.mod"}, 2, {"zr_play: cannot write /dev/full: No space left on device"}},
        {"TraceFolderMissing", ZR_PLAY, {"-o", "@/out.wav", "--trace", "@/nowhere/t.tsv", "@/song.mod"}, 2,
         {"zr_play: cannot write @/nowhere/t.tsv: No such file or directory"}},
        {"InfoToAFullDevice", ZR_PLAY, {"--info", "@/song.mod"}, 2, {"zr_play: cannot write standard output: No space left on device"},
         {}, StdoutTo::FullDevice},
        // A module is read up to the largest one there can be, and no further.
        {"ModuleFromAnEndlessDevice", ZR_PLAY, {"-o", "@/out.wav", "/dev/zero"}, 3,
         {"zr_play: /dev/zero: larger than 16 MiB, more than any MOD or S3M module holds"}, absent("out.wav")},
        {"ModuleOfFiveGigabytes", ZR_PLAY, {"--info", "@/huge.mod"}, 3, {"zr_play: @/huge.mod: larger than 16 MiB"}},
        // The trace: never into the sound's file, over a file only with --force, - for standard output.
        {"TraceIsTheOutput", ZR_PLAY, {"--trace", "@/b.wav", "-o", "@/b.wav", "@/song.mod"}, 1,
         {"zr_play: the sound and the trace would both be written to @/b.wav: name two files", SEE_HELP}, absent("b.wav")},
        {"TraceIsTheOutputByAnotherPath", ZR_PLAY, {"--trace", "@/folder/../b.wav", "-o", "@/b.wav", "@/song.mod"}, 1,
         {"would both be written to @/b.wav", SEE_HELP}, absent("b.wav")},
        {"TraceAndOutputToStandardOutput", ZR_PLAY, {"--trace", "-", "-o", "-", "@/song.mod"}, 1,
         {"would both be written to standard output", SEE_HELP}},
        {"TraceExists", ZR_PLAY, {"--trace", "@/exists.tsv", "-o", "@/out.wav", "@/song.mod"}, 1,
         {"zr_play: @/exists.tsv exists: give --force to write over it", SEE_HELP},
         [](const TempDir& dir) {
             EXPECT_EQ(readFile(dir / "exists.tsv").size(), 4u);
             EXPECT_FALSE(fs::exists(dir / "out.wav"));
         }},
        {"TraceExistsForced", ZR_PLAY, {"-q", "--force", "--trace", "@/exists.tsv", "-o", "@/out.wav", "@/song.mod"}, 0, {},
         [](const TempDir& dir) { EXPECT_EQ(lines(zr_test::readText(dir / "exists.tsv")).size(), 64u); }},
        {"TraceToStandardOutput", ZR_PLAY, {"-q", "--trace", "-", "-o", "@/out.wav", "@/song.mod"}, 0, {},
         [](const TempDir&) { EXPECT_FALSE(fs::exists("-")) << "a file named -"; }, StdoutTo::Captured, "0\t0\t0\t0\n4920\t0\t0\t1\n"},
        {"SeveralTracesToStandardOutput", ZR_PLAY, {"--trace", "-", "-o", "@/folder", "@/song.mod", "@/other.mod"}, 1,
         {"several modules cannot all go to standard output: give --trace FOLDER", SEE_HELP}},
        // An empty name is no name: no live play for -o ''.
        {"EmptyOutputName", ZR_PLAY, {"-o", "", "@/song.mod"}, 1,
         {"zr_play: --output takes a file name (or - for standard output), not an empty one", SEE_HELP}},
        {"EmptyTraceName", ZR_PLAY, {"--trace", "", "-o", "@/out.wav", "@/song.mod"}, 1,
         {"zr_play: --trace takes a file name", SEE_HELP}, absent("out.wav")},
        // A pipe whose reader has gone ends the program with SIGPIPE, as in any pipeline.
        {"RenderIntoAClosedPipe", ZR_PLAY, {"-o", "-", "@/song.mod"}, 141, {}, {}, StdoutTo::ClosedPipe},
        {"InfoIntoAClosedPipe", ZR_PLAY, {"--info", "@/song.mod"}, 141, {}, {}, StdoutTo::ClosedPipe},
        {"TrackerFwIntoAClosedPipe", TRACKER_FW, {"-o", "-", "-t", "1"}, 141, {}, {}, StdoutTo::ClosedPipe},
        // Modules neither engine takes: status 3 and why.
        {"EmptyFile", ZR_PLAY, {"--info", "@/empty.mod"}, 3, {"zr_play: @/empty.mod: the file is empty"}},
        {"ShorterThanAnyModule", ZR_PLAY, {"--info", "@/short.mod"}, 3,
         {"@/short.mod: 500 bytes, shorter than the smallest module (1084 bytes)"}},
        {"NoTag", ZR_PLAY, {"-o", "@/out.wav", "@/words.mod"}, 3,
         {"@/words.mod: no MOD tag (\"M.K.\", \"6CHN\", ...) at byte 1080, no \"SCRM\" at byte 44 and no XM header"},
         absent("out.wav")},
        // An XM header of no known version: the packer's reason.
        {"Xm", ZR_PLAY, {"--info", "@/xm.mod"}, 3, {"@/xm.mod: an XM of a format version other than 1.04 (FastTracker 2)"}},
        {"It", ZR_PLAY, {"--info", "@/it.s3m"}, 3, {"@/it.s3m: an IT module (Impulse Tracker)"}},
        {"TooManyChannels", ZR_PLAY, {"--info", "@/33ch.mod"}, 3,
         {"@/33ch.mod: a MOD with 33 channels (tag \"33CH\"): at most " + std::to_string(ZR_MAX_CHANNELS) +
          " channels play"}},
        {"ModCutShort", ZR_PLAY, {"--info", "@/cut.mod"}, 3, {"@/cut.mod: a MOD cut short"}},
        {"S3mWithoutChannels", ZR_PLAY, {"--info", "@/nochannels.s3m"}, 3, {"an S3M with none of its first " + std::to_string(ZR_MAX_CHANNELS) + " channels enabled"}},
        {"S3mWithoutOrders", ZR_PLAY, {"--info", "@/noorders.s3m"}, 3, {"an S3M whose order list holds no pattern to play"}},
        // No sound device: status 4 in both programs.
        {"NoSoundDevice", ZR_PLAY, {"@/song.mod"}, 4, {"use --output FILE.wav to write @/song.mod to a file"}},
        {"TrackerFwNoSoundDevice", TRACKER_FW, {}, 4, {"tracker_fw: no sound device ("}},
        // A render ends with one line naming the file and its length; --quiet leaves it out.
        {"RenderLine", ZR_PLAY, {"-o", "@/out.flac", "@/song.mod"}, 0, {"wrote @/out.flac: 0:07.677 (314880 frames)"},
         soundFile("out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16)},
        {"RenderQuiet", ZR_PLAY, {"-q", "-o", "@/out.ogg", "@/song.mod"}, 0, {}, soundFile("out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS)},
        {"RenderAiff", ZR_PLAY, {"-q", "-o", "@/out.AIFF", "@/song.mod"}, 0, {}, soundFile("out.AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16)},
        {"RenderIntoAFolder", ZR_PLAY, {"-o", "@/folder", "@/song.mod"}, 0, {"wrote @/folder/song.wav"}, soundFile("folder/song.wav", wav)},
        // What would pass unheard is said in one line.
        {"ChannelsNotPlayed", ZR_PLAY, {"-t", "1", "-o", "@/out.wav", "@/16ch.s3m"}, 0,
         ZR_MAX_CHANNELS < 16 ? std::vector<std::string>{"zr_play: @/16ch.s3m: " + std::to_string(16 - ZR_MAX_CHANNELS) +
                                                             " of its 16 channels are not played: this build plays its first " +
                                                             std::to_string(ZR_MAX_CHANNELS) + " file channels (build with -DZR_MAX_CHANNELS=16 to hear all)",
                                                         "wrote"}
                              : std::vector<std::string>{"wrote"}},
        {"CutShort", ZR_PLAY, {"-o", "@/out.wav", "@/cut.s3m"}, 0,
         {"zr_play: @/cut.s3m: cut short: 1 instrument runs past the end of the file (30 bytes missing)", "wrote"}},
        {"GainClips", ZR_PLAY, {"--gain", "30", "-o", "@/out.wav", "@/song.s3m"}, 0,
         {"zr_play: @/song.s3m: --gain 30 clipped ", "wrote"}},
        {"GainWithinRange", ZR_PLAY, {"--gain", "3", "-o", "@/out.wav", "@/song.mod"}, 0, {"wrote"}},
        // --tempo and --pitch: a factor from 0.25 to 4; the tempo divides the song's length, the pitch leaves it.
        {"TempoOutOfRange", ZR_PLAY, {"--tempo", "5", "-o", "@/out.wav", "@/song.mod"}, 1,
         {"zr_play: --tempo takes a factor from 0.25 to 4 (such as 1.5), not \"5\"", SEE_HELP}, absent("out.wav")},
        {"TempoTooSlow", ZR_PLAY, {"--tempo", "0.2", "-o", "@/out.wav", "@/song.mod"}, 1, {"not \"0.2\"", SEE_HELP}},
        {"PitchNotANumber", ZR_PLAY, {"--pitch", "high", "-o", "@/out.wav", "@/song.mod"}, 1,
         {"zr_play: --pitch takes a factor from 0.25 to 4 (such as 1.5), not \"high\"", SEE_HELP}, absent("out.wav")},
        {"TempoTwiceAsFast", ZR_PLAY, {"--tempo", "2", "-o", "@/out.wav", "@/song.mod"}, 0, {"(157440 frames) of @/song.mod"}},
        {"TempoAtAQuarter", ZR_PLAY, {"--tempo", "0.25", "-o", "@/out.wav", "@/song.mod"}, 0, {"(1259520 frames) of @/song.mod"}},
        {"PitchKeepsTheLength", ZR_PLAY, {"--pitch", "4", "-o", "@/out.wav", "@/song.mod"}, 0, {"(314880 frames) of @/song.mod"}},
        {"SoloAndMuteLeaveSilence", ZR_PLAY, {"--solo", "1", "--mute", "1", "-o", "@/out.wav", "@/song.mod"}, 0,
         {"zr_play: @/song.mod: --solo and --mute leave none of its 4 channels heard: silence", "wrote"}},
        {"StartBeyondTheSong", ZR_PLAY, {"--start", "999", "-o", "@/out.wav", "@/song.mod"}, 1,
         {"zr_play: --start 999 lies beyond the song of @/song.mod, whose order positions are 0 to 0", SEE_HELP}},
        {"Version", ZR_PLAY, {"--version"}, 0, {}, {}, StdoutTo::Captured,
         "zr_play " ZR_VERSION " (mixing up to " + std::to_string(ZR_MAX_CHANNELS) + " channels)\n"},
        {"TrackerFwVersion", TRACKER_FW, {"--version"}, 0, {}, {}, StdoutTo::Captured, "tracker_fw " ZR_VERSION " ("},
        // A folder named with its final / is made; any other missing folder stops zr_play in one line.
        {"OutputFolderMade", ZR_PLAY, {"-q", "-o", "@/renders/", "@/song.mod", "@/other.mod"}, 0, {},
         [](const TempDir& dir) {
             soundFile("renders/song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16)(dir);
             soundFile("renders/other.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16)(dir);
         }},
        {"OutputFolderMissingForSeveral", ZR_PLAY, {"-o", "@/nowhere/%n.wav", "@/song.mod", "@/other.mod"}, 2,
         {"zr_play: cannot write @/nowhere/song.wav: No such file or directory"}},
        // tracker_fw: the same words and statuses.
        {"TrackerFwBadSeconds", TRACKER_FW, {"-t", "abc"}, 1, {"tracker_fw: -t/--seconds takes a number", "see tracker_fw --help"}},
        {"TrackerFwGainOutOfRange", TRACKER_FW, {"--gain", "99"}, 1,
         {"tracker_fw: --gain takes decibels from -60 to 30 (such as 12 or -6), not \"99\"", "see tracker_fw --help"}},
        {"TrackerFwExtraArgument", TRACKER_FW, {"extra"}, 1, {"tracker_fw: The following argument was not expected: extra", "see tracker_fw --help"}},
        {"TrackerFwUnknownExtension", TRACKER_FW, {"-o", "@/x.mp3"}, 1, {"cannot write @/x.mp3: its extension is none of", "see tracker_fw --help"}, absent("x.mp3")},
        {"TrackerFwUnwritable", TRACKER_FW, {"-o", "@/nowhere/x.wav", "-t", "1"}, 2, {"tracker_fw: cannot write @/nowhere/x.wav: No such file or directory"}},
        {"TrackerFwDiskFull", TRACKER_FW, {"-o", "/dev/full", "-t", "1"}, 2, {"tracker_fw: cannot write /dev/full: No space left on device"}},
        {"TrackerFwFlac", TRACKER_FW, {"-o", "@/fw.flac", "-t", "1"}, 0, {}, soundFile("fw.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16)},
        // zr_pack: the image of an XM; never over the module, and no read without an end.
        {"PackXm", ZR_PACK, {"@/song.xm", "-o", "@/song.zrxm"}, 0, {},
         [](const TempDir& dir) {
             const std::vector<uint8_t> image = readFile(dir / "song.zrxm");
             EXPECT_EQ(std::string(image.begin(), image.begin() + std::min<size_t>(image.size(), 17)), "ZR packed XM v1: ");
         },
         StdoutTo::Captured, "song.zrxm: "},
        {"PackOverItsModule", ZR_PACK, {"@/song.xm", "-o", "@/folder/../song.xm"}, 1,
         {"zr_pack: will not write over the module @/song.xm itself"}},
        {"PackAFolder", ZR_PACK, {"@/folder", "-o", "@/out.zrxm"}, 2, {"zr_pack: @/folder cannot be read: Is a directory"},
         absent("out.zrxm")},
        {"PackAHugeFile", ZR_PACK, {"@/huge.mod", "-o", "@/out.zrxm"}, 3, {"zr_pack: @/huge.mod: larger than 16 MiB"},
         absent("out.zrxm")},
        {"PackADeviceWithoutEnd", ZR_PACK, {"/dev/zero", "-o", "@/out.zrxm"}, 3, {"zr_pack: /dev/zero: larger than 16 MiB"},
         absent("out.zrxm")},
    };
    // clang-format on
}

// The name field becomes part of the GoogleTest name, so it has to be unique in the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, Cli, ::testing::ValuesIn(cliCases()), [](const auto& info) { return info.param.name; });

// ---- the output formats hold the same values ----

class Formats : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test has its own folder and
    // may reuse names such as a.wav.
    TempDir dir;
    void SetUp() override { writeFixtures(dir); }
    // Renders song.mod to `out` in the test's folder and reads the result back. A bad status is
    // only recorded here, because ASSERT cannot be used in a function that returns a value;
    // callers therefore check `ok` before they use the samples.
    Wav render(const std::vector<std::string>& extra, const std::string& out) {
        std::vector<std::string> args{"-q", "-o", (dir / out).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back((dir / "song.mod").string());
        const RunResult r = run(ZR_PLAY, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return readWav(dir / out);
    }
};

TEST_F(Formats, FlacAndRawHoldExactlyTheWavValues) {
    const Wav wav = render({}, "a.wav");
    ASSERT_TRUE(wav.ok) << wav.error;
    ASSERT_EQ(wav.frames(), SONG_FRAMES);
    const Wav flac = render({}, "a.flac");
    ASSERT_TRUE(flac.ok) << flac.error;
    EXPECT_EQ(flac.samples, wav.samples);

    // The .pcm extension is not among those zr_play knows, so --raw alone decides the format. The
    // returned Wav is ignored because headerless data is read as plain bytes below.
    render({"--raw"}, "a.pcm");
    const std::vector<uint8_t> raw = readFile(dir / "a.pcm");
    // Two bytes per value and two values per frame, with no header: 314880 x 4 = 1259520 bytes.
    ASSERT_EQ(raw.size(), wav.samples.size() * 2);
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        // Raw output is little-endian, and the cast restores the sign: the bytes 0x18, 0xFC make
        // 0xFC18 = 64536, which is -1000 as a 16-bit value.
        ASSERT_EQ(static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)), wav.samples[i]) << "value " << i;
    }
}

// Vorbis is lossy, so the values cannot be compared with the WAV's; the frame count must still be
// exact.
TEST_F(Formats, OggVorbisKeepsTheLength) {
    const Wav ogg = render({}, "a.ogg");
    ASSERT_TRUE(ogg.ok) << ogg.error;
    EXPECT_EQ(ogg.frames(), SONG_FRAMES);
}

// Standard output takes a WAV with an open length that sox reads as the same values.
TEST_F(Formats, StandardOutputIsAWavThatSoxReads) {
    const std::string sox = findProgram("sox");
    if (sox.empty()) GTEST_SKIP() << "sox is not installed (Debian package sox)";
    const Wav wav = render({}, "a.wav");
    for (const char* program : {ZR_PLAY, TRACKER_FW}) {
        std::vector<std::string> args{"-o", "-"};
        // One side is made a std::string so that the text is compared and not two pointers.
        // tracker_fw accepts no module argument, so it gets a length of one second in its place.
        if (program == std::string(ZR_PLAY)) args.push_back((dir / "song.mod").string());
        else args.insert(args.end(), {"-t", "1"});
        const RunResult r = run(program, args);
        ASSERT_EQ(r.status, 0) << r.err;
        writeFile(dir / "stdout.wav", std::vector<uint8_t>(r.out.begin(), r.out.end()));
        // The input type is given outright, and -V1 limits sox's own messages to failures.
        const RunResult s = run(sox, {"-V1", "-t", "wav", (dir / "stdout.wav").string(), (dir / "sox.wav").string()});
        ASSERT_EQ(s.status, 0) << s.err;
        const Wav back = readWav(dir / "sox.wav");
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.rate, 41016);
        if (program == std::string(ZR_PLAY)) {
            EXPECT_EQ(back.samples, wav.samples);
            EXPECT_NE(r.err.find("wrote standard output: 0:07.677"), std::string::npos) << r.err;
        } else {
            // A render of 600 s has 24609375 frames in the progress test below, which is 41015.625
            // per second. One second therefore gives 41015 whole frames, one fewer than the
            // rounded rate of 41016 in the header.
            EXPECT_EQ(back.frames(), 41015u);
        }
        std::error_code ignored;
        // Removed so that the second program's round cannot read the first one's result if sox
        // writes nothing.
        fs::remove(dir / "sox.wav", ignored);
    }
}

// --gain scales the host's output only; without it every value is the DAC's, and 0 dB is the same.
TEST_F(Formats, GainScalesAndClipsAndZeroChangesNothing) {
    const Wav plain = render({}, "plain.wav");
    const Wav zero = render({"--gain", "0"}, "zero.wav");
    // 10^(6.0206 / 20) is 2 to within rounding, and the negative gain below halves in the same
    // way.
    const Wav up = render({"--gain", "6.0206"}, "up.wav");  // x 2
    const Wav loud = render({"--gain", "30"}, "loud.wav");
    const Wav down = render({"--gain", "-6.0206"}, "down.wav");
    ASSERT_TRUE(plain.ok && zero.ok && up.ok && loud.ok && down.ok);
    EXPECT_EQ(zero.samples, plain.samples);
    ASSERT_EQ(up.samples.size(), plain.samples.size());
    // About 31.62, so a value of 2000 would become 63246 and has to be held at 32767.
    const double loudFactor = std::pow(10.0, 30 / 20.0);
    for (size_t i = 0; i < plain.samples.size(); ++i) {
        const int v = plain.samples[i];
        // The sum is done in int and then clipped: 20000 doubled is 40000, which must come out as
        // 32767 and not wrap round to a negative value. The tolerance of 1 here and below leaves
        // room for rounding.
        ASSERT_NEAR(up.samples[i], std::clamp(2 * v, -32768, 32767), 1) << i;
        ASSERT_NEAR(down.samples[i], v / 2.0, 1) << i;
        ASSERT_NEAR(loud.samples[i], std::clamp(v * loudFactor, -32768.0, 32767.0), 1) << i;
    }
}

// --tempo shortens every tick and --pitch none, so the trace's rows start on the scaled frames
// (a row on frame n of the song as written starts on n x 2 / 3 at 1.5 times the tempo, rounded
// down) and the pitch moves no row; the pitch is heard.
TEST_F(Formats, TempoScalesTheRowsFramesAndPitchKeepsThem) {
    const auto traceFrames = [&](std::vector<std::string> args, const std::string& name) {
        args.insert(args.end(), {"-q", "--trace", (dir / name).string(), "-o", (dir / (name + ".wav")).string(),
                                 (dir / "song.mod").string()});
        const RunResult r = run(ZR_PLAY, args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<uint64_t> frames;
        const std::vector<uint8_t> text = readFile(dir / name);
        for (const std::string& line : lines(std::string(text.begin(), text.end()))) {
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) frames.push_back(std::stoull(line));
        }
        return frames;
    };
    const std::vector<uint64_t> plain = traceFrames({}, "plain.tsv");
    const std::vector<uint64_t> faster = traceFrames({"--tempo", "1.5"}, "faster.tsv");
    const std::vector<uint64_t> higher = traceFrames({"--pitch", "1.5"}, "higher.tsv");
    ASSERT_GT(plain.size(), 10u);
    ASSERT_EQ(faster.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(faster[i], plain[i] * 65536 / 98304) << "row " << i;
    EXPECT_EQ(higher, plain);
    EXPECT_NE(readWav(dir / "higher.tsv.wav").samples, readWav(dir / "plain.tsv.wav").samples);
}

// ---- several modules in one call ----

TEST(SeveralModules, RenderOneAfterAnotherNamedByPattern) {
    TempDir dir;
    writeFixtures(dir);
    // %n stands for the module's file name without its extension, in both the output and the
    // trace, so each module gets a pair of files of its own.
    const RunResult r = run(ZR_PLAY, {"-o", (dir / "%n.flac").string(), "--trace", (dir / "%n.tsv").string(),
                                      (dir / "song.mod").string(), (dir / "other.mod").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), 2u) << r.err;
    EXPECT_NE(errLines[0].find("song.flac: 0:07.677"), std::string::npos) << errLines[0];
    EXPECT_NE(errLines[1].find("other.flac"), std::string::npos) << errLines[1];
    const Wav a = readWav(dir / "song.flac");
    const Wav b = readWav(dir / "other.flac");
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.frames(), SONG_FRAMES);
    EXPECT_EQ(b.frames(), 2 * SONG_FRAMES);  // its order list plays the pattern twice
    const std::vector<uint8_t> trace = readFile(dir / "other.tsv");
    // The trace has one line per row visited and no heading: 2 x 64 rows.
    EXPECT_EQ(lines(std::string(trace.begin(), trace.end())).size(), 128u);
    // Each module plays on a player of its own: the first renders as it does alone.
    const RunResult alone = run(ZR_PLAY, {"-q", "-o", (dir / "alone.wav").string(), (dir / "song.mod").string()});
    ASSERT_EQ(alone.status, 0);
    // A FLAC and a WAV can be compared value by value because both hold the same 16-bit samples
    // without loss.
    EXPECT_EQ(readWav(dir / "alone.wav").samples, a.samples);
}

// The refused module stands in the middle on purpose: the module after it must still be rendered,
// and that later success must not reset the status from 3 to 0.
TEST(SeveralModules, OneThatIsRefusedIsSkippedAndGivesTheStatus) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = run(ZR_PLAY, {"-o", (dir / "folder").string(), (dir / "song.mod").string(),
                                      (dir / "words.mod").string(), (dir / "other.mod").string()});
    EXPECT_EQ(r.status, 3);
    const auto errLines = lines(r.err);
    // One line per module in the order of the arguments: two closing lines with the refusal
    // between them at index 1.
    ASSERT_EQ(errLines.size(), 3u) << r.err;
    EXPECT_NE(errLines[1].find("words.mod: no MOD tag"), std::string::npos) << errLines[1];
    EXPECT_TRUE(fs::exists(dir / "folder/song.wav"));
    EXPECT_FALSE(fs::exists(dir / "folder/words.wav"));
    EXPECT_TRUE(readWav(dir / "folder/song.wav").ok);
    EXPECT_TRUE(readWav(dir / "folder/other.wav").ok);
}

TEST(SeveralModules, InfoGivesOneBlockEach) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = run(ZR_PLAY, {"--info", (dir / "song.mod").string(), (dir / "song.s3m").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // A blank line parts the two blocks. It must be found before the text is split, since the
    // second block starts two characters behind it.
    const auto blank = r.out.find("\n\n");
    ASSERT_NE(blank, std::string::npos) << r.out;
    auto first = infoLines(r.out.substr(0, blank));
    auto second = infoLines(r.out.substr(blank + 2));
    EXPECT_EQ(first["format"], "MOD");
    EXPECT_EQ(second["format"], "S3M");
}

// ---- what --info tells from the file ----

TEST(Info, ModSizeTagAndSamples) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = run(ZR_PLAY, {"--info", (dir / "song.mod").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = infoLines(r.out);
    EXPECT_EQ(keys["size"], std::to_string(song().size()) + " bytes");
    EXPECT_EQ(keys["tag"], "M.K.");
    // count() is asked where a line must be missing, so that a line with an empty value does not
    // pass for an absent one.
    EXPECT_EQ(keys.count("tracker"), 0u) << "a MOD header names no tracker";
    EXPECT_EQ(keys["sample 1"], "length 32, loop 0..32, volume 64, name \"square\"");
    EXPECT_EQ(keys.count("sample 2"), 0u) << "empty slots are left out";
}

// A file cut short says so, and how much of it is missing.
TEST(Info, CutShort) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = run(ZR_PLAY, {"--info", (dir / "cut.s3m").string(), (dir / "song.s3m").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto blank = r.out.find("\n\n");
    ASSERT_NE(blank, std::string::npos) << r.out;
    EXPECT_EQ(infoLines(r.out.substr(0, blank))["cut short"],
              "1 instrument runs past the end of the file (30 bytes missing)");
    EXPECT_EQ(infoLines(r.out.substr(blank + 2)).count("cut short"), 0u);
}

TEST(Info, S3mTrackerAndInstruments) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = run(ZR_PLAY, {"--info", (dir / "song.s3m").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto keys = infoLines(r.out);
    EXPECT_EQ(keys["tracker"], "Scream Tracker 3.20");
    EXPECT_EQ(keys["title"], "s3m fixture");
    EXPECT_EQ(keys["instrument 1"], "length 400, loop 100..400, volume 48, name \"bass line\"");
    EXPECT_EQ(keys["instrument 2"], "length 64, no loop, volume 64, name \"lead\"");
}

// ---- Ctrl-C ----

// Live play stops at once, ends its status line and exits cleanly.
TEST(CtrlC, LivePlayEndsTheLineAndExitsCleanly) {
    TempDir dir;
    writeFixtures(dir);
    const auto started = std::chrono::steady_clock::now();
    // --loop with 60 s keeps the 7.7 s song playing far beyond the interrupt at 800 ms, so an end
    // within the 20 s allowed below comes from Ctrl-C. The dummy driver plays without sound
    // hardware.
    const RunResult r = runInterrupted(ZR_PLAY, {"--loop", "-t", "60", (dir / "song.mod").string()},
                                       {"SDL_AUDIODRIVER=dummy"}, std::chrono::milliseconds(800));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_FALSE(r.err.empty());
    EXPECT_NE(r.err.find("order"), std::string::npos) << r.err;
    // The status line is closed with a newline, so that the shell's prompt does not land on it.
    // back() needs a non-empty string, hence the ASSERT above.
    EXPECT_EQ(r.err.back(), '\n') << r.err;
}

// A render stops, and the file is complete up to there: a valid header and whole frames.
TEST(CtrlC, RenderCompletesTheFileAndSaysSo) {
    TempDir dir;
    writeFixtures(dir);
    // Ten hours of audio cannot be rendered in half a second, so the interrupt arrives in
    // mid-render.
    const RunResult r = runInterrupted(
        ZR_PLAY, {"--loop", "-t", "36000", "-o", (dir / "long.wav").string(), (dir / "song.mod").string()}, {},
        std::chrono::milliseconds(500));
    // 128 + 2, the usual shell status for a program ended by SIGINT. Unlike live play, which exits
    // with 0, a cut render tells its caller that the file is shorter than asked.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("stopped by Ctrl-C; wrote"), std::string::npos) << r.err;
    const Wav w = readWav(dir / "long.wav");
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_GT(w.frames(), 0u);
    // How far a render gets depends on the machine, so only the limits are checked: more than
    // nothing and less than the ten hours asked for.
    EXPECT_LT(w.frames(), 36000ull * 41016);

    const RunResult fw = runInterrupted(TRACKER_FW, {"-t", "36000", "-o", (dir / "fw.wav").string()}, {},
                                        std::chrono::milliseconds(500));
    EXPECT_EQ(fw.status, 130) << fw.err;
    const Wav f = readWav(dir / "fw.wav");
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_GT(f.frames(), 0u);
}

// SIGTERM ends a render as Ctrl-C does: the file complete, its header finished, status 143.
TEST(CtrlC, SigtermCompletesTheFileLikeCtrlC) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = runInterrupted(
        ZR_PLAY, {"--loop", "-t", "36000", "-o", (dir / "long.wav").string(), (dir / "song.mod").string()}, {},
        std::chrono::milliseconds(500), SIGTERM);
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_NE(r.err.find("stopped by SIGTERM; wrote"), std::string::npos) << r.err;
    const Wav w = readWav(dir / "long.wav");
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_GT(w.frames(), 0u) << "the header counts the frames written";
    EXPECT_EQ(w.frames() * 4 + 44, fs::file_size(dir / "long.wav"));

    const RunResult fw = runInterrupted(TRACKER_FW, {"-t", "36000", "-o", (dir / "fw.wav").string()}, {},
                                        std::chrono::milliseconds(500), SIGTERM);
    EXPECT_EQ(fw.status, 143) << fw.err;
    const Wav f = readWav(dir / "fw.wav");
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_GT(f.frames(), 0u);
}

// ---- the status line of live play ----

// Where standard error is no terminal (a log), live play writes one plain line per module, naming
// it, without the terminal's control characters.
TEST(LiveStatus, OffATerminalOnePlainLineNamingTheModule) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = run(ZR_PLAY, {"-t", "1", (dir / "song.mod").string()}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto errLines = lines(r.err);
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_EQ(errLines[0].rfind("song.mod  order   0/1  pattern   0  row ", 0), 0u) << errLines[0];
    EXPECT_EQ(r.err.find_first_of("\r\033"), std::string::npos) << r.err;
}

// ---- progress of a render ----

// On a terminal a render shows where it is (and how long the song is), then wipes that line for
// its closing line; off a terminal only the closing line comes.
TEST(RenderProgress, ShownOnATerminalThenWipedForTheClosingLine) {
    TempDir dir;
    writeFixtures(dir);
    const RunResult r = runWithKeys(
        ZR_PLAY, {"--loop", "-t", "600", "-o", (dir / "long.wav").string(), (dir / "song.mod").string()}, {}, {}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\rsong.mod  order   0/1  pattern   0  row "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" / 10:00"), std::string::npos) << r.err;
    const auto closing = r.err.rfind("\r\033[Kwrote ");
    ASSERT_NE(closing, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("long.wav: 10:00.000 (24609375 frames)", closing), std::string::npos) << r.err;
}

// ---- keys in live play ----

// Space pauses and resumes; q goes on to the next module, and after the last one quits.
TEST(LiveKeys, SpacePausesAndQGoesToTheNextModuleThenQuits) {
    TempDir dir;
    writeFixtures(dir);
    using std::chrono::milliseconds;
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = runWithKeys(
        ZR_PLAY, {"--loop", "-t", "60", (dir / "song.mod").string(), (dir / "other.mod").string()},
        {"SDL_AUDIODRIVER=dummy"},
        {{milliseconds(700), " "}, {milliseconds(1400), " "}, {milliseconds(1900), "q"}, {milliseconds(3200), "q"}},
        true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_NE(r.err.find("(paused)"), std::string::npos) << r.err;
    // One status line per module, each ended.
    EXPECT_EQ(lines(r.err).size(), 2u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

}  // namespace
