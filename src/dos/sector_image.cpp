// Floppy images of their own formats read through libdsk, and zipped floppies read through
// libarchive, into memory.
#include "dos/sector_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libdsk.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/child_process.h"
#include "dos/kept_floppy.h"
#include "dos/library_loading.h"
#include "dos/memory.h"

namespace {

// The signatures of the formats libdsk reads, each with the name of its driver and whether the
// library may write temporary files of its own while it reads one (those that are known to read
// in memory only need no scratch directory). Formats without a signature of their own are left
// out: libdsk would take any file for one of them.
// Some of them the program reads itself first (kept_floppy.h): kept names that reader.
enum class Kept { NONE, IMD, TD0 };
struct Signature {
    const char* magic;
    size_t size;
    const char* driver;
    bool temporary_files;
    Kept kept;
};
constexpr Signature SIGNATURES[] = {
    {"IMD ", 4, "imd", false, Kept::IMD},
    {"TD\0", 3, "tele", false, Kept::TD0}, // TeleDisk, normal compression
    {"td\0", 3, "tele", true, Kept::NONE}, // TeleDisk, advanced compression: unpacked into a file
    {"CQ\x14", 3, "copyqm", false, Kept::NONE},
    {"ACT Apricot disk image\x1a\x04", 24, "apridisk", true, Kept::NONE},
    {"MV - CPC", 8, "dsk", true, Kept::NONE},
    {"EXTENDED CPC DSK", 16, "edsk", true, Kept::NONE},
    {"LBS\x01", 4, "ldbs", true, Kept::NONE},
};

const Signature* signature_of(const uint8_t* head, size_t n) {
    for (const Signature& sig : SIGNATURES)
        if (n >= sig.size && std::memcmp(head, sig.magic, sig.size) == 0) return &sig;
    return nullptr;
}

// The first bytes of a file (n of them read); false when it cannot be opened.
bool read_head(const std::string& path, uint8_t (&head)[32], size_t* n) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ssize_t got = pread(fd, head, sizeof head, 0);
    close(fd);
    *n = got > 0 ? static_cast<size_t>(got) : 0;
    return true;
}

// A text as one line: control characters become blanks, runs of blanks one, none at the ends.
std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        char d = static_cast<uint8_t>(c) < 0x20 ? ' ' : c;
        if (d == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += d;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The ImageDisk header line ("IMD 1.18: 12/03/1996 14:22:06") and comment, up to the 0x1A that
// ends them, from the image's first bytes (at most 4096 of them are looked at).
std::string imd_header_of(const char* bytes, size_t n) {
    std::string head(bytes, n < 4096 ? n : 4096);
    size_t end = head.find('\x1a');
    return one_line(head.substr(0, end));
}

std::string imd_header(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    char text[4096];
    ssize_t got = pread(fd, text, sizeof text, 0);
    close(fd);
    if (got <= 0) return "";
    return imd_header_of(text, static_cast<size_t>(got));
}

// The largest image read whole in the program: the largest disk, a few bytes of record for each
// sector, and its header.
constexpr uint64_t MAX_KEPT_BYTES = MAX_SECTOR_IMAGE_BYTES + MAX_SECTOR_IMAGE_BYTES / 64 + 65536;

// bytes made n zeros, their pages had from the kernel in one call rather than a fault each as
// they are first written.
void zero_bytes(std::vector<uint8_t>* bytes, size_t n) {
    bytes->clear();
    bytes->reserve(n);
    dos_mem_prefault(bytes->data(), n);
    bytes->resize(n);
}

// The whole of a file, when it is no larger than MAX_KEPT_BYTES.
bool read_whole(const std::string& path, std::vector<uint8_t>* bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st = {};
    bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                 static_cast<uint64_t>(st.st_size) <= MAX_KEPT_BYTES;
    if (whole) {
        zero_bytes(bytes, static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (whole && done < bytes->size()) {
            ssize_t got =
                pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            whole = got > 0;
            if (whole) done += static_cast<size_t>(got);
        }
    }
    close(fd);
    return whole;
}

// An ImageDisk or TeleDisk image of a plainly laid-out DOS floppy read in the program (see
// kept_floppy.h). Returns 0, or 1 when it is left to libdsk.
int load_kept_floppy(const std::string& path, const Signature& sig, SectorImage* out) {
    std::vector<uint8_t> bytes;
    if (sig.kept == Kept::NONE || !read_whole(path, &bytes)) return 1;
    switch (sig.kept) {
    case Kept::IMD:
        if (read_imd_image(bytes.data(), bytes.size(), out) != 0) return 1;
        out->comment = imd_header_of(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return 0;
    case Kept::TD0: {
        std::string comment;
        if (read_td0_image(bytes.data(), bytes.size(), out, &comment) != 0) return 1;
        out->comment = one_line(comment);
        return 0;
    }
    case Kept::NONE: break;
    }
    return 1;
}

void silence_library() {
    static bool done = false;
    if (done) return;
    done = true;
    dsk_reportfunc_set([](const char*) {}, [] {});
}

// Some of libdsk's readers write their complaints about a damaged image to standard error,
// where they would land on the screen: it points at /dev/null while libdsk reads.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};

// Numbers as the child sends them: 8 bytes, least significant first.
void put_number(std::string* out, uint64_t value) {
    for (int k = 0; k < 8; ++k)
        *out += static_cast<char>(value >> (8 * k) & 0xFF);
}

uint64_t number_at(const uint8_t* at) {
    uint64_t value = 0;
    for (int k = 0; k < 8; ++k)
        value |= uint64_t{at[k]} << (8 * k);
    return value;
}

// In the child: reads the disk with libdsk and sends it as it goes: the sector size and the
// number of sectors, every sector's bytes in logical order (zeros for one that cannot be read),
// then the comment's length, the comment and a byte for each sector, 1 when it could not be
// read. False when the image holds no disk libdsk can lay out, or the parent stops reading.
bool send_with_libdsk(const std::string& path, const char* driver, int fd) {
    silence_library();
    QuietStderr quiet;
    DSK_PDRIVER dsk = nullptr;
    if (dsk_open(&dsk, path.c_str(), driver, nullptr) != DSK_ERR_OK || dsk == nullptr) return false;
    dsk_set_retry(dsk, 1);
    DSK_GEOMETRY geom = {};
    uint64_t sectors = 0;
    bool ok =
        dsk_getgeom(dsk, &geom) == DSK_ERR_OK && geom.dg_secsize >= 128 && geom.dg_secsize <= 8192;
    if (ok) {
        sectors = uint64_t{geom.dg_cylinders} * geom.dg_heads * geom.dg_sectors;
        ok = sectors > 0 && sectors * geom.dg_secsize <= MAX_SECTOR_IMAGE_BYTES;
    }
    std::string head;
    put_number(&head, geom.dg_secsize);
    put_number(&head, sectors);
    ok = ok && write_all(fd, head.data(), head.size());
    std::string bad(ok ? sectors : 0, '\0');
    std::vector<uint8_t> chunk(65536);
    size_t filled = 0;
    for (uint64_t s = 0; ok && s < sectors; ++s) {
        uint8_t* at = chunk.data() + filled;
        if (dsk_lread(dsk, &geom, at, static_cast<dsk_lsect_t>(s)) != DSK_ERR_OK) {
            bad[s] = '\1';
            std::memset(at, 0, geom.dg_secsize);
        }
        filled += geom.dg_secsize;
        if (filled + geom.dg_secsize > chunk.size() || s + 1 == sectors) {
            ok = write_all(fd, chunk.data(), filled);
            filled = 0;
        }
    }
    if (ok) {
        char* comment = nullptr;
        std::string text;
        if (dsk_get_comment(dsk, &comment) == DSK_ERR_OK && comment != nullptr)
            text = one_line(comment);
        if (std::strcmp(driver, "imd") == 0) text = imd_header(path);
        std::string tail;
        put_number(&tail, text.size());
        tail += text;
        tail += bad;
        ok = write_all(fd, tail.data(), tail.size());
    }
    dsk_close(&dsk);
    return ok;
}

// The most a comment the child sends may hold.
constexpr size_t MAX_COMMENT = 1u << 20;

// In the parent: takes the disk as send_with_libdsk sends it, each figure checked first.
bool take_disk(ChildPipe& pipe, SectorImage* out) {
    uint8_t head[16];
    if (!pipe.read(head, sizeof head)) return false;
    uint64_t sector_size = number_at(head), sectors = number_at(head + 8);
    if (sector_size < 128 || sector_size > 8192 || sectors == 0 ||
        sectors > MAX_SECTOR_IMAGE_BYTES / sector_size)
        return false;
    out->zero_fill(sectors * sector_size);
    if (!pipe.read(out->bytes.data(), out->bytes.size())) return false;
    std::string tail;
    if (!pipe.read_to_end(&tail, 8 + MAX_COMMENT + sectors) || tail.size() < 8) return false;
    uint64_t comment = number_at(reinterpret_cast<const uint8_t*>(tail.data()));
    if (comment > MAX_COMMENT || tail.size() != 8 + comment + sectors) return false;
    out->sector_size = static_cast<uint32_t>(sector_size);
    out->comment = tail.substr(8, comment);
    out->bad.assign(sectors, false);
    for (uint64_t k = 0; k < sectors; ++k)
        out->bad[k] = tail[8 + comment + k] != 0;
    return true;
}

// A floppy image is read in well under a second; a child silent this long is stopped.
constexpr int STALL_SECONDS = 30;

// The most the library may write to a temporary file of its own while it reads one image (it
// unpacks a TeleDisk image with advanced compression into one, up to some fifty times the
// image's size): the largest disk read and its sector headers.
constexpr rlim_t MAX_LIBRARY_FILE_BYTES = MAX_SECTOR_IMAGE_BYTES + MAX_SECTOR_IMAGE_BYTES / 8;

// A directory of its own for the library's temporary files, made under TMPDIR (or /tmp) for the
// formats it may write them for: the child's files go there and are removed with it, also when
// the child ends badly.
std::string make_scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/volkarta-dsk-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return std::string();
    return name;
}

void remove_scratch_directory(const std::string& name) {
    if (name.empty()) return;
    if (DIR* dir = opendir(name.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            unlink((name + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(name.c_str());
}

// In the child: the library's temporary files in the scratch directory, and none of them larger
// than MAX_LIBRARY_FILE_BYTES (a write beyond fails instead of filling the disk).
void confine_library_files(const std::string& scratch) {
    if (!scratch.empty()) setenv("TMPDIR", scratch.c_str(), 1);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{MAX_LIBRARY_FILE_BYTES, MAX_LIBRARY_FILE_BYTES};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// libdsk reads the image in a child process: a damaged image that makes the library fail badly
// (it divides by zero on some) ends only the child, and the image reads as one that holds no
// disk. The child sends the disk through a pipe as it reads it, straight into the parent's
// memory for it.
int load_libdsk(const std::string& path, const Signature& sig, SectorImage* out) {
    load_library(LIB_DSK); // once, here: not again in every child
    std::string scratch = sig.temporary_files ? make_scratch_directory() : std::string();
    auto work = [&](int fd) {
        confine_library_files(scratch);
        _exit(send_with_libdsk(path, sig.driver, fd) ? 0 : 1);
    };
    int failed =
        child_stream(work, STALL_SECONDS, [&](ChildPipe& pipe) { return take_disk(pipe, out); });
    remove_scratch_directory(scratch);
    if (failed) *out = SectorImage{};
    return failed;
}

// A ZIP holding one file: that file's bytes.
int load_zipped(const std::string& path, SectorImage* out) {
    archive* zip = archive_read_new();
    if (zip == nullptr) return 1;
    archive_read_support_format_zip(zip);
    int rc = 1;
    int files = 0;
    if (archive_read_open_filename(zip, path.c_str(), 65536) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        rc = 0;
        while (rc == 0 && archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
            if (archive_entry_filetype(entry) == AE_IFDIR) continue;
            if (++files > 1 || archive_entry_size(entry) < 0 ||
                static_cast<uint64_t>(archive_entry_size(entry)) > MAX_SECTOR_IMAGE_BYTES) {
                rc = 1;
                break;
            }
            out->zero_fill(static_cast<size_t>(archive_entry_size(entry)));
            la_ssize_t got = archive_read_data(zip, out->bytes.data(), out->bytes.size());
            if (got < 0 || static_cast<size_t>(got) != out->bytes.size()) rc = 1;
        }
    }
    archive_read_free(zip);
    if (rc != 0 || files != 1 || out->bytes.empty()) {
        *out = SectorImage{};
        return 1;
    }
    out->bad.assign((out->bytes.size() + out->sector_size - 1) / out->sector_size, false);
    return 0;
}

} // namespace

void SectorImage::zero_fill(size_t n) {
    zero_bytes(&bytes, n);
}

bool SectorImage::readable(uint64_t offset, uint64_t size) const {
    if (size == 0) return true;
    for (uint64_t s = offset / sector_size; s <= (offset + size - 1) / sector_size; ++s)
        if (s < bad.size() && bad[s]) return false;
    return true;
}

SectorImageKind sector_image_kind(const uint8_t* head, size_t n) {
    if (signature_of(head, n) != nullptr) return SectorImageKind::LIBDSK;
    if (n >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) return SectorImageKind::ZIPPED;
    return SectorImageKind::NONE;
}

bool sector_image_kind_of(const std::string& path, SectorImageKind* kind) {
    uint8_t head[32] = {};
    size_t n = 0;
    if (!read_head(path, head, &n)) return false;
    *kind = sector_image_kind(head, n);
    return true;
}

int load_sector_image(const std::string& path, SectorImage* out) {
    *out = SectorImage{};
    uint8_t head[32] = {};
    size_t n = 0;
    if (!read_head(path, head, &n)) return 1;
    if (const Signature* sig = signature_of(head, n)) {
        if (load_kept_floppy(path, *sig, out) == 0) return 0;
        return load_libdsk(path, *sig, out);
    }
    if (sector_image_kind(head, n) == SectorImageKind::ZIPPED) return load_zipped(path, out);
    return 2;
}
