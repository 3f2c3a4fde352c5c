// CUE sheets: the text that names the BIN file of a CD image and its tracks. The drive reads the
// first data track (MODE1/2048, MODE1/2352, MODE2/2336 or MODE2/2352 form 1) from its INDEX 01,
// in the file the sheet names before that track, after the tracks before it in that file at
// their own sector sizes. Also where the layout of any CD image is found (an NRG image's from its
// chunks).
#include "dos/iso_image.h"
#include "dos/nrg_image.h"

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

// One track of a CUE sheet: the file its INDEX 01 is in, its sector layout and where its indexes
// start.
struct CueTrack {
    std::string file;
    uint32_t frame = 0;    // bytes per sector in the file; 0: a mode whose sectors are not known
    uint32_t data = 0;     // offset of the 2048 bytes of data in a sector
    bool readable = false; // a data track this drive reads
    int64_t index0 = -1;   // sectors from the start of the file; -1: none (or in another file)
    int64_t index1 = -1;
};

void cue_mode(const std::string& mode, CueTrack* track) {
    static const struct {
        const char* name;
        uint32_t frame, data;
        bool readable;
    } modes[] = {{"mode1/2048", 2048, 0, true}, {"mode1/2352", 2352, 16, true},
                 {"mode2/2336", 2336, 8, true}, {"mode2/2352", 2352, 24, true},
                 {"audio", 2352, 0, false},     {"cdg", 2448, 0, false},
                 {"cdi/2336", 2336, 0, false},  {"cdi/2352", 2352, 0, false}};
    for (const auto& m : modes)
        if (ascii_lower(mode) == m.name) {
            track->frame = m.frame;
            track->data = m.data;
            track->readable = m.readable;
        }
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
        std::string key = ascii_lower(words[0]);
        if (key == "file" && words.size() >= 2) {
            file = words[1];
            named_file = true;
        } else if (key == "track" && words.size() >= 3 && named_file) {
            CueTrack track;
            track.file = file;
            cue_mode(words[2], &track);
            tracks->push_back(track);
        } else if (key == "index" && words.size() >= 3 && !tracks->empty() &&
                   tracks->back().index1 < 0) {
            // An INDEX 00 in the file before the one INDEX 01 is in holds none of this file.
            CueTrack& track = tracks->back();
            int number = std::atoi(words[1].c_str());
            if (number == 0) {
                track.file = file;
                track.index0 = cue_time(words[2]);
            } else if (number == 1) {
                if (track.file != file) track.index0 = -1;
                track.file = file;
                track.index1 = cue_time(words[2]);
            }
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
    std::string wanted = ascii_lower(path.filename().string());
    for (std::filesystem::directory_iterator it(parent, error), last; !error && it != last;
         it.increment(error))
        if (ascii_lower(it->path().filename().string()) == wanted) return it->path().string();
    return path.string();
}

// Where each track lies in its file, in bytes: a file holds its tracks one after another, each
// from its first index (INDEX 00 where the sheet gives one in that file, else INDEX 01) in
// sectors of its own size, so a track's place is the sum of the tracks before it at their sizes.
// A PREGAP is not in the file and moves nothing. A track after one whose sectors are not known,
// or whose indexes go back, cannot be placed.
struct CuePlace {
    int64_t first = -1;  // byte offset of the track's first index; -1: cannot be placed
    int64_t index1 = -1; // of its INDEX 01
    int64_t end = 0;     // where the next track of the file starts; 0: at the file's end
};

std::vector<CuePlace> cue_places(const std::vector<CueTrack>& tracks) {
    std::vector<CuePlace> places(tracks.size());
    int64_t at = 0;     // sectors from the start of the file to the track before
    int64_t bytes = 0;  // its byte offset
    uint32_t frame = 0; // its sector size; 0: the rest of the file cannot be placed
    for (size_t k = 0; k < tracks.size(); ++k) {
        const CueTrack& track = tracks[k];
        if (k == 0 || track.file != tracks[k - 1].file) {
            at = bytes = 0;
            frame = track.frame; // sectors before the first track are taken to be of its size
        }
        int64_t start =
            track.index0 >= 0 && track.index0 <= track.index1 ? track.index0 : track.index1;
        if (track.index1 < 0 || frame == 0 || start < at) {
            frame = 0;
            continue;
        }
        bytes += (start - at) * frame;
        at = start;
        frame = track.frame;
        places[k].first = bytes;
        places[k].index1 = bytes + (track.index1 - start) * frame;
        if (k > 0 && places[k - 1].first >= 0 && track.file == tracks[k - 1].file)
            places[k - 1].end = bytes;
    }
    return places;
}

} // namespace

int iso_layout(const std::string& image_path, IsoLayout* layout, std::string* trouble) {
    *layout = IsoLayout{};
    layout->path = image_path;
    trouble->clear();
    int nrg = nrg_layout(image_path, layout, trouble);
    if (nrg != 2) return nrg;
    std::string text;
    std::vector<CueTrack> tracks;
    if (!read_text(image_path, &text) || !cue_tracks(text, &tracks)) return 0; // the file itself
    std::vector<CuePlace> places = cue_places(tracks);
    for (size_t k = 0; k < tracks.size(); ++k) {
        const CueTrack& track = tracks[k];
        if (!track.readable || places[k].index1 < 0) continue;
        layout->path = cue_file_path(image_path, track.file);
        layout->start = static_cast<uint64_t>(places[k].index1);
        layout->end = static_cast<uint64_t>(places[k].end);
        layout->frame = track.frame;
        layout->data = track.data;
        struct stat st = {};
        if (stat(layout->path.c_str(), &st) != 0) {
            *trouble = layout->path + " is missing";
            return 1;
        }
        return 0;
    }
    return 1;
}
