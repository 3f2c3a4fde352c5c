// ISO 9660 images: the volume descriptors, the blocks of the image and the streams over its
// files, and the drive that shows the image as DOS does (the directory records are read in
// iso_directory.cpp). Everything is read from the image's own bytes: no library is loaded.
#include "dos/iso_image.h"
#include "dos/nrg_image.h"

#include "dos/alias.h"
#include "dos/cp437.h"

#include <algorithm>
#include <cdio/bytesex.h>
#include <cdio/iso9660.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr uint64_t BLOCK = ISO_BLOCKSIZE;
constexpr uint64_t SIGNATURE_AT = 32769; // the identifier of the first volume descriptor
constexpr int MAX_DESCRIPTORS = 64;
const char EL_TORITO[] = "EL TORITO SPECIFICATION";

// Opens a regular file or block device for reading without blocking on anything else.
int open_image(const std::string& path, uint64_t* size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        close(fd);
        return -1;
    }
    off_t end = S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
    *size = end > 0 ? static_cast<uint64_t>(end) : 0;
    return fd;
}

ssize_t read_fully(int fd, void* buffer, size_t size, uint64_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Reads size bytes of the blocks of an image from byte offset (counted in 2048-byte blocks),
// each block's data taken from its sector in the file. Returns the bytes read, or -1.
ssize_t read_image(int fd, const IsoLayout& layout, void* buffer, size_t size, uint64_t offset) {
    if (layout.frame == BLOCK && layout.data == 0)
        return read_fully(fd, buffer, size, layout.start + offset);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        uint64_t sector = (offset + done) / BLOCK;
        uint64_t within = (offset + done) % BLOCK;
        size_t part = static_cast<size_t>(std::min<uint64_t>(size - done, BLOCK - within));
        ssize_t got = read_fully(fd, out + done, part,
                                 layout.start + sector * layout.frame + layout.data + within);
        if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < part) break;
    }
    return static_cast<ssize_t>(done);
}

// One field of digits of a volume descriptor's time plus add, read as libiso9660 reads it
// (strtol, so leading blanks and a sign are taken); false for a value it refuses: a year before
// 1900, a month 0 or any field below zero.
bool time_field(const char* digits, size_t n, long add, int* out) {
    char text[10] = {};
    std::memcpy(text, digits, std::min(n, sizeof text - 1));
    long value = std::strtol(text, nullptr, 10);
    if (value < INT_MIN || value > INT_MAX ||
        static_cast<unsigned long>(value) + static_cast<unsigned long>(add) > INT_MAX ||
        value + add < INT_MIN)
        return false;
    *out = static_cast<int>(value + add);
    return true;
}

// The DOS stamp of the volume's creation time as the catalogue has always had it: the fields
// taken as local time and normalised by mktime and localtime, that local time read as Greenwich
// time, and the stamp of that moment (as libiso9660's iso9660_get_ltime and timegm gave it). A
// time whose fields are refused is the start of 1970.
void volume_stamp(const iso9660_ltime_t& when, uint16_t* date, uint16_t* time) {
    struct tm fields = {};
    if (!time_field(when.lt_year, sizeof when.lt_year, -1900, &fields.tm_year) ||
        !time_field(when.lt_month, sizeof when.lt_month, -1, &fields.tm_mon) ||
        !time_field(when.lt_day, sizeof when.lt_day, 0, &fields.tm_mday) ||
        !time_field(when.lt_hour, sizeof when.lt_hour, 0, &fields.tm_hour) ||
        !time_field(when.lt_minute, sizeof when.lt_minute, 0, &fields.tm_min) ||
        !time_field(when.lt_second, sizeof when.lt_second, 0, &fields.tm_sec)) {
        dos_stamp(0, date, time);
        return;
    }
    fields.tm_isdst = -1;
    time_t moment = mktime(&fields);
    struct tm local = {};
    localtime_r(&moment, &local);
    dos_stamp(timegm(&local), date, time);
}

// A stream over a file's extents in the image, read with its own descriptor.
struct IsoStream {
    int fd = -1;
    IsoLayout layout;
    std::vector<IsoExtent> extents;
    uint64_t size = 0;
    uint64_t pos = 0;
};

ssize_t stream_read(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<IsoStream*>(cookie);
    size_t done = 0;
    uint64_t start = 0; // offset in the file of the current extent
    for (const IsoExtent& extent : s->extents) {
        if (done == size || s->pos >= s->size) break;
        uint64_t end = start + extent.size;
        if (s->pos < end) {
            uint64_t within = s->pos - start;
            size_t part = static_cast<size_t>(std::min<uint64_t>(size - done, end - s->pos));
            ssize_t got =
                read_image(s->fd, s->layout, buffer + done, part, extent.block * BLOCK + within);
            if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
            done += static_cast<size_t>(got);
            s->pos += static_cast<uint64_t>(got);
            if (static_cast<size_t>(got) < part) break; // the image ends inside the extent
        }
        start = end;
    }
    return static_cast<ssize_t>(done);
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<IsoStream*>(cookie);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(s->pos)
                   : whence == SEEK_END ? static_cast<int64_t>(s->size)
                                        : -1;
    if (base < 0 || (*offset < 0 && -*offset > base)) return -1;
    s->pos = static_cast<uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(s->pos);
    return 0;
}

int stream_close(void* cookie) {
    auto* s = static_cast<IsoStream*>(cookie);
    close(s->fd);
    delete s;
    return 0;
}

} // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool is_iso_image(const std::string& host_path) {
    uint64_t size = 0;
    int fd = open_image(host_path, &size);
    char id[5] = {};
    ssize_t got = fd < 0 ? -1 : read_fully(fd, id, sizeof id, SIGNATURE_AT);
    if (fd >= 0) close(fd);
    if (got == static_cast<ssize_t>(sizeof id) && std::memcmp(id, ISO_STANDARD_ID, 5) == 0)
        return true;
    if (fd >= 0 && is_nrg_image(host_path)) return true;
    // An NRG image whose footer was cut off is still known by its name.
    std::string lowered = ascii_lower(host_path);
    if (got == static_cast<ssize_t>(sizeof id)) return lowered.ends_with(".nrg");
    if (fd >= 0 && is_cue_sheet(host_path)) return true;
    return lowered.ends_with(".iso") || lowered.ends_with(".cue") || lowered.ends_with(".nrg");
}

int IsoVolume::mount(const IsoLayout& layout) {
    unmount();
    layout_ = layout;
    uint64_t file_size = 0;
    fd_ = open_image(layout.path, &file_size);
    if (fd_ < 0) return 1;
    if (layout.end > 0) file_size = std::min(file_size, layout.end);
    uint64_t sectors = file_size > layout.start ? (file_size - layout.start) / layout.frame : 0;
    image_size_ =
        layout.frame == BLOCK ? file_size - std::min(file_size, layout.start) : sectors * BLOCK;
    // Blocks are addressed by 32-bit numbers.
    image_size_ = std::min<uint64_t>(image_size_, uint64_t{0x7FFFFFFF} * BLOCK);
    iso9660_pvd_t pvd = {};
    static_assert(sizeof pvd == BLOCK);
    if (read_blocks(&pvd, 1, ISO_PVD_SECTOR) != static_cast<long>(BLOCK) ||
        pvd.type != ISO_VD_PRIMARY || std::memcmp(pvd.id, ISO_STANDARD_ID, 5) != 0 ||
        from_723(pvd.logical_block_size) != BLOCK) {
        unmount();
        return 1;
    }
    mounted_ = true;
    const iso9660_dir_t& root = pvd.root_directory_record;
    root_ = {static_cast<uint32_t>(from_733(root.extent)),
             static_cast<uint32_t>(from_733(root.size))};
    if (root_.size == 0 || root_.block >= image_size_ / BLOCK) {
        unmount();
        return 1;
    }
    volume_id_.assign(pvd.volume_id, strnlen(pvd.volume_id, sizeof pvd.volume_id));
    volume_id_ = volume_id_.substr(0, volume_id_.find_last_not_of(' ') + 1);
    volume_stamp(pvd.creation_date, &created_date_, &created_time_);
    total_bytes_ = uint64_t{from_733(pvd.volume_space_size)} * BLOCK;
    iso9660_svd_t block = {};
    static_assert(sizeof block == BLOCK);
    for (int i = 1; i < MAX_DESCRIPTORS; ++i) {
        if (read_blocks(&block, 1, ISO_PVD_SECTOR + i) != static_cast<long>(BLOCK)) break;
        if (block.type == ISO_VD_END || std::memcmp(block.id, ISO_STANDARD_ID, 5) != 0) break;
        // A supplementary descriptor with a UCS-2 escape sequence is the Joliet volume.
        const char* escape = block.escape_sequences;
        if (block.type == ISO_VD_SUPPLEMENTARY && escape[0] == '%' && escape[1] == '/' &&
            (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E'))
            joliet_root_ = {static_cast<uint32_t>(from_733(block.root_directory_record.extent)),
                            static_cast<uint32_t>(from_733(block.root_directory_record.size))};
        // An El Torito boot record names its specification from byte 7.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
        if (block.type == ISO_VD_BOOT_RECORD &&
            std::memcmp(bytes + 7, EL_TORITO, sizeof EL_TORITO - 1) == 0)
            boot_record_ = true;
    }
    return 0;
}

long IsoVolume::read_blocks(void* buffer, uint64_t blocks, uint64_t first) const {
    return static_cast<long>(read_image(fd_, layout_, buffer, blocks * BLOCK, first * BLOCK));
}

void IsoVolume::unmount() {
    mounted_ = false;
    layout_ = IsoLayout{};
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    image_size_ = 0;
    volume_id_.clear();
    created_date_ = created_time_ = 0;
    total_bytes_ = 0;
    boot_record_ = false;
    root_ = IsoExtent{};
    joliet_root_ = IsoExtent{};
    joliet_read_ = false;
    joliet_names_.clear();
    extent_bytes_ = {};
    subdirs_.clear();
    listed_.clear();
    listed_path_.clear();
    listed_ok_ = false;
}

FILE* IsoVolume::open_file(const IsoEntry& entry) const {
    if (!mounted() || (entry.flags & ISO_DIRECTORY)) return nullptr;
    auto* stream = new IsoStream;
    stream->fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    stream->layout = layout_;
    stream->extents.push_back(entry.extent);
    stream->extents.insert(stream->extents.end(), entry.more.begin(), entry.more.end());
    stream->size = entry.size;
    if (stream->fd < 0) {
        delete stream;
        return nullptr;
    }
    cookie_io_functions_t io = {stream_read, nullptr, stream_seek, stream_close};
    FILE* file = fopencookie(stream, "rb", io);
    if (file == nullptr) stream_close(stream);
    return file;
}

namespace {

// Gives each entry its recorded name as its host and DOS name when no name of the directory needs
// an alias: each a plain 8.3 name of printable ASCII, no two the same in upper case
// (dos_names_for gives them upper-cased, whatever the order). False when one of them needs one.
bool names_as_recorded(const std::vector<IsoEntry>& found, std::vector<DosEntry>* entries) {
    bool ascending = true; // each upper-case name after the one before it: no two the same
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string& name = found[i].name;
        DosEntry& entry = (*entries)[i];
        entry.dos_name = name;
        for (char& c : entry.dos_name) {
            if (static_cast<uint8_t>(c) - 0x20u >= 0x5Fu) return false; // not printable ASCII
            c = static_cast<char>(dos_upper_char(static_cast<uint8_t>(c)));
        }
        if (!is_dos_83_name(name)) return false;
        entry.host_name = name;
        ascending = ascending && (i == 0 || (*entries)[i - 1].dos_name < entry.dos_name);
    }
    if (ascending) return true;
    std::unordered_set<std::string> taken;
    taken.reserve(found.size() * 2);
    for (const DosEntry& entry : *entries)
        if (!taken.insert(entry.dos_name).second) return false;
    return true;
}

} // namespace

bool IsoImageDrive::refresh() {
    switch (file_.look(image_)) {
    case ImageFile::GONE:
        volume_.unmount();
        trouble_.clear();
        return false;
    case ImageFile::CHANGED:
        layout_ok_ = iso_layout(image_, &layout_, &trouble_) == 0;
        data_file_.forget();
        break;
    case ImageFile::SAME: break;
    }
    if (!layout_ok_) {
        // A CUE sheet's file that was missing may have been put in place since.
        if (!trouble_.empty()) file_.forget();
        volume_.unmount();
        return false;
    }
    switch (data_file_.look(layout_.path)) {
    case ImageFile::GONE:
        if (layout_.path != image_) {
            trouble_ = layout_.path + " is missing";
            file_.forget();
        }
        volume_.unmount();
        return false;
    case ImageFile::CHANGED: volume_.mount(layout_); break;
    case ImageFile::SAME: break;
    }
    return volume_.mounted();
}

bool IsoImageDrive::ready() {
    return refresh();
}

const std::vector<IsoEntry>* IsoImageDrive::entries_of(const DrivePath& dir) {
    if (!volume_.mounted() && !refresh()) return nullptr;
    std::vector<std::string> names;
    for (const std::string& part : dir)
        names.push_back(utf8_to_cp437(part));
    return volume_.list(names);
}

int IsoImageDrive::list(const DrivePath& dir, std::vector<DosEntry>* entries) {
    entries->clear();
    const std::vector<IsoEntry>* kept = entries_of(dir);
    if (kept == nullptr) return 1;
    const std::vector<IsoEntry>& found = *kept;
    entries->resize(found.size());
    if (!names_as_recorded(found, entries)) {
        // Names DOS cannot show get the aliases host names get, worked out on the sorted names.
        for (size_t i = 0; i < found.size(); ++i)
            (*entries)[i].host_name = cp437_to_utf8(found[i].name);
        std::vector<size_t> order(found.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return (*entries)[a].host_name < (*entries)[b].host_name;
        });
        std::vector<std::string> sorted;
        for (size_t i : order)
            sorted.push_back((*entries)[i].host_name);
        std::vector<std::string> dos_names = dos_names_for(sorted);
        for (size_t k = 0; k < order.size(); ++k)
            (*entries)[order[k]].dos_name = std::move(dos_names[k]);
    }
    for (size_t i = 0; i < found.size(); ++i) {
        const IsoEntry& iso = found[i];
        DosEntry& entry = (*entries)[i];
        bool directory = (iso.flags & ISO_DIRECTORY) != 0;
        entry.attrib = static_cast<uint8_t>(ATTR_READONLY | (directory ? ATTR_DIRECTORY : 0) |
                                            ((iso.flags & ISO_EXISTENCE) ? ATTR_HIDDEN : 0));
        entry.date = iso.date;
        entry.time = iso.time;
        entry.long_name = iso.long_name;
        entry.modified = iso.modified;
        entry.full_size = directory ? 0 : iso.size;
        entry.size =
            directory ? 0 : static_cast<uint32_t>(std::min<uint64_t>(iso.size, 0xFFFFFFFF));
    }
    return 0;
}

int IsoImageDrive::free_space(uint64_t* total_bytes, uint64_t* free_bytes) {
    if (!volume_.mounted() && !refresh()) return 1;
    *total_bytes = volume_.total_bytes();
    *free_bytes = 0;
    return 0;
}

FILE* IsoImageDrive::open_read(const DrivePath& file) {
    if (file.empty()) return nullptr;
    const std::vector<IsoEntry>* found = entries_of(DrivePath(file.begin(), file.end() - 1));
    if (found == nullptr) return nullptr;
    std::string leaf = utf8_to_cp437(file.back());
    for (const IsoEntry& entry : *found)
        if (entry.name == leaf) return volume_.open_file(entry);
    return nullptr;
}

int IsoImageDrive::label(VolumeLabel* label) {
    if ((!volume_.mounted() && !refresh()) || volume_.volume_id().empty()) return 1;
    label->name = volume_.volume_id().substr(0, 11);
    label->name.resize(11, ' ');
    label->date = volume_.created_date();
    label->time = volume_.created_time();
    return 0;
}

int IsoImageDrive::write_label(const std::string&) {
    return 1;
}

int IsoImageDrive::remove_label() {
    return 1;
}

int IsoImageDrive::host_path(const DrivePath&, std::string*) {
    return 1;
}

bool IsoImageDrive::boot_record() {
    return (volume_.mounted() || refresh()) && volume_.boot_record();
}
