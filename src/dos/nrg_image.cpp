// NRG images: the footer, the chain of chunks it names, and the first data track they list.
#include "dos/nrg_image.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The chunks take a few dozen bytes a track; a footer naming a longer chain is damaged.
constexpr uint64_t MAX_CHAIN_BYTES = 1u << 20;

uint64_t big_endian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int k = 0; k < count; ++k)
        value = value << 8 | bytes[k];
    return value;
}

bool read_at(int fd, uint64_t offset, void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// An open regular file, closed when it goes; fd is -1 for anything else (a CD drive's disc is
// no NRG image, and its last sectors are not read for a footer).
struct OpenFile {
    explicit OpenFile(const std::string& path) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st = {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            size = static_cast<uint64_t>(st.st_size);
        } else if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd = -1;
    uint64_t size = 0;
};

// The footer: where the chain of chunks starts and where the footer itself does. False when the
// file does not end in one.
bool read_footer(const OpenFile& file, uint64_t* chain, uint64_t* footer) {
    uint8_t tail[12] = {};
    if (file.size >= 12 && read_at(file.fd, file.size - 12, tail, 12) &&
        std::memcmp(tail, "NER5", 4) == 0) {
        *chain = big_endian(tail + 4, 8);
        *footer = file.size - 12;
        return true;
    }
    if (file.size >= 8 && read_at(file.fd, file.size - 8, tail + 4, 8) &&
        std::memcmp(tail + 4, "NERO", 4) == 0) {
        *chain = big_endian(tail + 8, 4);
        *footer = file.size - 8;
        return true;
    }
    return false;
}

// The ways a track's sectors are recorded, by the mode code of DAOI/DAOX and ETNF/ETN2 entries:
// sector size in the file, and where the 2048 bytes of data lie in it. Audio (7, 0x10) and codes
// not listed hold no data to read.
struct NrgMode {
    uint8_t code;
    uint32_t frame, data;
};
constexpr NrgMode NRG_MODES[] = {
    {0x00, 2048, 0},  // mode 1, the data alone
    {0x02, 2048, 0},  // mode 2 form 1, the data alone
    {0x03, 2336, 8},  // mode 2 without sync and header: subheader, then form 1 data
    {0x05, 2352, 16}, // mode 1, whole sectors
    {0x06, 2352, 24}, // mode 2, whole sectors (form 1)
    {0x0F, 2448, 16}, // mode 1, whole sectors each followed by 96 bytes of subchannel data
    {0x11, 2448, 24}, // mode 2, the same
};

const NrgMode* nrg_mode(uint8_t code) {
    for (const NrgMode& mode : NRG_MODES)
        if (mode.code == code) return &mode;
    return nullptr;
}

// One track as a track list gives it: where its data lies in the file and how it is recorded.
struct NrgTrack {
    uint64_t start = 0; // byte offset of its first sector after the pregap (INDEX 01)
    uint64_t end = 0;   // byte offset past its last sector
    uint8_t mode = 0;
    uint32_t frame = 0; // the sector size the list gives (DAOI/DAOX); 0: none given
};

// The tracks of a DAOI (32-bit offsets) or DAOX (64-bit) chunk: a 22-byte head (chunk size, the
// catalogue number, the TOC type, first and last track), then per track its ISRC (12 bytes),
// sector size (16 bits), mode code, 3 bytes, and the offsets of INDEX 00, INDEX 01 and its end.
bool dao_tracks(const std::vector<uint8_t>& chunk, bool wide, std::vector<NrgTrack>* tracks) {
    const size_t head = 22, width = wide ? 8 : 4, entry = 18 + 3 * width;
    if (chunk.size() < head || (chunk.size() - head) % entry != 0) return false;
    for (size_t at = head; at < chunk.size(); at += entry) {
        const uint8_t* e = chunk.data() + at;
        NrgTrack track;
        track.frame = static_cast<uint32_t>(big_endian(e + 12, 2));
        track.mode = e[14];
        track.start = big_endian(e + 18 + width, static_cast<int>(width));
        track.end = big_endian(e + 18 + 2 * width, static_cast<int>(width));
        tracks->push_back(track);
    }
    return true;
}

// The tracks of an ETNF (32-bit) or ETN2 (64-bit) chunk: per track its offset and length in
// bytes, its mode code (32 bits), its first sector and 4 (ETN2: 8) bytes more.
bool etn_tracks(const std::vector<uint8_t>& chunk, bool wide, std::vector<NrgTrack>* tracks) {
    const size_t width = wide ? 8 : 4, entry = wide ? 32 : 20;
    if (chunk.size() % entry != 0) return false;
    for (size_t at = 0; at < chunk.size(); at += entry) {
        const uint8_t* e = chunk.data() + at;
        NrgTrack track;
        track.start = big_endian(e, static_cast<int>(width));
        uint64_t length = big_endian(e + width, static_cast<int>(width));
        track.end = track.start + length < track.start ? UINT64_MAX : track.start + length;
        track.mode = e[2 * width + 3];
        tracks->push_back(track);
    }
    return true;
}

// The tracks the chain of chunks lists, in order. Returns "" or what is wrong with the chain.
std::string chain_tracks(const OpenFile& file, uint64_t chain, uint64_t footer,
                         std::vector<NrgTrack>* tracks) {
    if (chain > footer || footer - chain > MAX_CHAIN_BYTES)
        return "its footer points outside the file";
    std::vector<uint8_t> bytes(footer - chain);
    if (!read_at(file.fd, chain, bytes.data(), bytes.size())) return "it cannot be read";
    bool listed = false;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint8_t* head = bytes.data() + at;
        uint64_t length = big_endian(head + 4, 4);
        if (length > bytes.size() - at - 8) return "its chunks run past the footer";
        std::vector<uint8_t> chunk(head + 8, head + 8 + length);
        bool good = true;
        if (std::memcmp(head, "DAOI", 4) == 0 || std::memcmp(head, "DAOX", 4) == 0) {
            good = dao_tracks(chunk, head[3] == 'X', tracks);
            listed = true;
        } else if (std::memcmp(head, "ETNF", 4) == 0 || std::memcmp(head, "ETN2", 4) == 0) {
            good = etn_tracks(chunk, head[3] == '2', tracks);
            listed = true;
        } else if (std::memcmp(head, "END!", 4) == 0) {
            break;
        }
        if (!good) return "its track list is damaged";
        at += 8 + length;
    }
    return listed ? "" : "it has no track list";
}

// True when the file holds an ISO 9660 volume descriptor from its start, as an ISO file does.
bool iso_from_start(const OpenFile& file) {
    char id[5] = {};
    return read_at(file.fd, 32769, id, sizeof id) && std::memcmp(id, "CD001", 5) == 0;
}

} // namespace

bool is_nrg_image(const std::string& host_path) {
    OpenFile file(host_path);
    uint64_t chain = 0, footer = 0;
    return file.fd >= 0 && read_footer(file, &chain, &footer);
}

int nrg_layout(const std::string& host_path, IsoLayout* layout, std::string* trouble) {
    OpenFile file(host_path);
    if (file.fd < 0) return 2;
    uint64_t chain = 0, footer = 0;
    std::string damage;
    std::vector<NrgTrack> tracks;
    if (!read_footer(file, &chain, &footer)) {
        // Named as one, but holding neither the footer nor a volume of its own.
        if (!ascii_lower(host_path).ends_with(".nrg") || iso_from_start(file)) return 2;
        damage = "its footer is missing";
    } else {
        damage = chain_tracks(file, chain, footer, &tracks);
    }
    for (size_t k = 0; damage.empty() && k < tracks.size(); ++k) {
        const NrgTrack& track = tracks[k];
        const NrgMode* mode = nrg_mode(track.mode);
        if (mode == nullptr) continue; // audio
        if (track.frame != 0 && track.frame != mode->frame)
            damage = "its data track's sector size does not match its mode";
        else if (track.start >= track.end || track.end > chain)
            damage = "its data track lies outside the file";
        if (!damage.empty()) break;
        *layout = IsoLayout{};
        layout->path = host_path;
        layout->start = track.start;
        layout->end = track.end;
        layout->frame = mode->frame;
        layout->data = mode->data;
        return 0;
    }
    *trouble = host_path +
               (damage.empty() ? " holds no data track" : " is a damaged NRG image: " + damage);
    return 1;
}
