// CUE sheets: the text that names the BIN file of a CD image and its tracks. The drive reads the
// first data track (MODE1/2048, MODE1/2352, MODE2/2336 or MODE2/2352 form 1) from its INDEX 01,
// in the file the sheet names before that track.
#include "dos/iso_image.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

constexpr size_t MAX_CUE_BYTES = 64 * 1024;

// The text of a small regular file, or false when it cannot be read or is not text.
bool read_text(const std::string& path, std::string* text) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > MAX_CUE_BYTES) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), {});
    return text->find('\0') == std::string::npos;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The words of a CUE sheet line: blank-separated, a quoted word taken whole.
std::vector<std::string> cue_words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
            at++;
            continue;
        }
        size_t end = 0;
        if (line[at] == '"') {
            end = line.find('"', at + 1);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(at + 1, end - at - 1));
            at = end + 1;
            continue;
        }
        end = line.find_first_of(" \t\r", at);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// One track of a CUE sheet: the file it is in, its sector layout and where INDEX 01 starts.
struct CueTrack {
    std::string file;
    uint32_t frame = 0; // 0: not a data track this drive reads (audio, or a mode not known)
    uint32_t data = 0;
    int64_t index1 = -1; // sectors from the start of the file
};

bool cue_mode(const std::string& mode, CueTrack* track) {
    static const struct {
        const char* name;
        uint32_t frame, data;
    } modes[] = {{"mode1/2048", 2048, 0},
                 {"mode1/2352", 2352, 16},
                 {"mode2/2336", 2336, 8},
                 {"mode2/2352", 2352, 24}};
    for (const auto& m : modes)
        if (lower(mode) == m.name) {
            track->frame = m.frame;
            track->data = m.data;
            return true;
        }
    return false;
}

// mm:ss:ff, 75 frames a second.
int64_t cue_time(const std::string& text) {
    unsigned mm = 0, ss = 0, ff = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%u%c", &mm, &ss, &ff, &end) != 3 || ss > 59 || ff > 74)
        return -1;
    return (int64_t{mm} * 60 + ss) * 75 + ff;
}

// The tracks of a CUE sheet, in order. Also says whether the text is a CUE sheet at all: it
// names a FILE and a TRACK.
bool cue_tracks(const std::string& text, std::vector<CueTrack>* tracks) {
    std::string file;
    bool named_file = false;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> words = cue_words(text.substr(at, end - at));
        at = end + 1;
        if (words.empty()) continue;
        std::string key = lower(words[0]);
        if (key == "file" && words.size() >= 2) {
            file = words[1];
            named_file = true;
        } else if (key == "track" && words.size() >= 3 && named_file) {
            CueTrack track;
            track.file = file;
            cue_mode(words[2], &track);
            tracks->push_back(track);
        } else if (key == "index" && words.size() >= 3 && !tracks->empty() &&
                   std::atoi(words[1].c_str()) == 1 && tracks->back().index1 < 0) {
            tracks->back().index1 = cue_time(words[2]);
        }
    }
    return named_file && !tracks->empty();
}

} // namespace

bool is_cue_sheet(const std::string& path) {
    std::string text;
    std::vector<CueTrack> tracks;
    return read_text(path, &text) && cue_tracks(text, &tracks);
}

namespace {

// The file a CUE sheet names, beside the sheet: as written, or in another case of letters (a
// sheet made on DOS names GAME.BIN for game.bin).
std::string cue_file_path(const std::string& sheet, const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(sheet).parent_path();
    std::filesystem::path named = std::filesystem::path(name);
    std::filesystem::path path = named.is_absolute() ? named : dir / named;
    std::error_code error;
    if (std::filesystem::exists(path, error)) return path.string();
    std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    std::string wanted = lower(path.filename().string());
    for (std::filesystem::directory_iterator it(parent, error), last; !error && it != last;
         it.increment(error))
        if (lower(it->path().filename().string()) == wanted) return it->path().string();
    return path.string();
}

} // namespace

int iso_layout(const std::string& image_path, IsoLayout* layout, std::string* missing) {
    *layout = IsoLayout{};
    layout->path = image_path;
    missing->clear();
    std::string text;
    std::vector<CueTrack> tracks;
    if (!read_text(image_path, &text) || !cue_tracks(text, &tracks)) return 0; // the file itself
    for (const CueTrack& track : tracks) {
        if (track.frame == 0 || track.index1 < 0) continue;
        layout->path = cue_file_path(image_path, track.file);
        layout->start = static_cast<uint64_t>(track.index1) * track.frame;
        layout->frame = track.frame;
        layout->data = track.data;
        struct stat st = {};
        if (stat(layout->path.c_str(), &st) != 0) {
            *missing = layout->path;
            return 1;
        }
        return 0;
    }
    return 1;
}
