// The readers of RAR (1.5 to 4 and 5), Microsoft cabinets, 7-Zip and TAR archives, through
// libarchive. Only the members' headers are asked for; libarchive passes over their data (by
// seeking where the format keeps the data apart, as RAR, CAB and uncompressed TAR do). A
// description member (FILE_ID.DIZ, DESC.SDI) is unpacked in memory as it goes by.
//
// libarchive runs in a child process that sends what it finds through a pipe. A damaged archive
// can make libarchive 3.6 end the process that runs it (it exits when a memory request as large as
// a bad header claims is refused) or loop; the program and its catalogue are not in that process.
// The child reports progress as it reads; one silent for stall_seconds is stopped.
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

#include "catalog/database.h"
#include "dos/cp437.h"
#include "dos/drive_table.h"
#include "dos/library_loading.h"
#include "indexing/archive.h"
#include "indexing/archive_io.h"
#include "indexing/archive_kinds.h"
#include "indexing/descriptions.h"
#include "indexing/dos_names.h"
#include "indexing/walk_state.h"
#include "ui/console.h"

namespace {

constexpr size_t block_size = 16 * 1024;
constexpr int stall_seconds = 30;

// What the child sends: a tag byte, then the tag's fields, little-endian.
enum Tag : unsigned char {
    TAG_ALIVE = 'A',       // nothing but progress
    TAG_MEMBER = 'M',      // u32 size, u8 stamp known, i64 mtime, u16 length, the path,
                           // u16 length, the path as stored, u64 true size
    TAG_DESCRIPTION = 'D', // u16 length, the description's first bytes
    TAG_DATA = 'U',        // u32 length, a member's unpacked bytes
    TAG_END = 'E',         // u8 the result (ArchiveResult)
};

// --- The child: libarchive and what it lists ---------------------------------------------------

// Bytes for the pipe, written out when the block is full, at the end, and with progress at most
// once a second.
struct Pipe {
    int fd = -1;
    std::string buffer;
    time_t last_flush = 0;

    void flush() {
        size_t done = 0;
        while (done < buffer.size()) {
            ssize_t n = write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) _exit(1); // the program stopped listening
            done += static_cast<size_t>(n);
        }
        buffer.clear();
        last_flush = time(nullptr);
    }
    void put(const void* bytes, size_t n) {
        buffer.append(static_cast<const char*>(bytes), n);
        if (buffer.size() >= 4096) flush();
    }
    void put_le(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            buffer += static_cast<char>(value >> (8 * i) & 0xFF);
    }
    void alive() {
        if (time(nullptr) == last_flush) return;
        buffer += static_cast<char>(TAG_ALIVE);
        flush();
    }
};

// The file from byte start on, as libarchive reads it.
struct Source {
    FILE* file;
    long long start;
    Pipe* pipe;
    char block[block_size];
};

la_ssize_t source_read(struct archive*, void* data, const void** buffer) {
    auto* source = static_cast<Source*>(data);
    source->pipe->alive();
    *buffer = source->block;
    size_t got = std::fread(source->block, 1, sizeof source->block, source->file);
    return std::ferror(source->file) ? -1 : static_cast<la_ssize_t>(got);
}

la_int64_t source_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<Source*>(data);
    if (whence == SEEK_SET) offset += source->start;
    if (fseeko(source->file, static_cast<off_t>(offset), whence) != 0) return ARCHIVE_FATAL;
    off_t at = ftello(source->file);
    if (at < source->start) return ARCHIVE_FATAL;
    return static_cast<la_int64_t>(at - source->start);
}

la_int64_t source_skip(struct archive*, void* data, la_int64_t request) {
    auto* source = static_cast<Source*>(data);
    source->pipe->alive();
    off_t before = ftello(source->file);
    if (before < 0 || fseeko(source->file, static_cast<off_t>(request), SEEK_CUR) != 0) return 0;
    return static_cast<la_int64_t>(ftello(source->file) - before);
}

void support_kind(struct archive* reader, LibKind kind) {
    switch (kind) {
    case LIB_RAR:
        archive_read_support_format_rar(reader);
        archive_read_support_format_rar5(reader);
        break;
    case LIB_CAB: archive_read_support_format_cab(reader); break;
    case LIB_7Z: archive_read_support_format_7zip(reader); break;
    case LIB_TAR:
    case LIB_PACKED_TAR:
        archive_read_support_filter_gzip(reader);
        archive_read_support_filter_bzip2(reader);
        archive_read_support_filter_compress(reader);
        archive_read_support_format_tar(reader);
        break;
    case LIB_LZH: archive_read_support_format_lha(reader); break;
    case LIB_ZIP: archive_read_support_format_zip(reader); break;
    }
}

// The member's stored path in the catalogue's character set; a directory's ends in "/".
std::string member_path(struct archive_entry* entry) {
    std::string path;
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        path = utf8_to_cp437(utf8);
    } else if (const char* raw = archive_entry_pathname(entry)) {
        path = raw;
    }
    if (archive_entry_filetype(entry) == AE_IFDIR && (path.empty() || path.back() != '/'))
        path += '/';
    if (path.size() > 0xFFFF) path.resize(0xFFFF);
    return path;
}

struct Listing {
    Pipe pipe;
    bool want_description = false;
    int found = 0;                                   // 1 FILE_ID.DIZ sent, 2 DESC.SDI sent
    std::unordered_map<std::string, uint32_t> sizes; // by stored path, for hard links
};

// The unpacked size: a symbolic link's is its target's length, a hard link's that of the member
// it names.
uint32_t member_size(struct archive_entry* entry, const Listing& l) {
    la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const char* target = archive_entry_symlink(entry);
    if (size == 0 && archive_entry_filetype(entry) == AE_IFLNK && target)
        size = static_cast<la_int64_t>(std::strlen(target));
    const char* linked = archive_entry_hardlink_utf8(entry);
    if (size == 0 && linked) {
        auto found = l.sizes.find(utf8_to_cp437(linked));
        if (found != l.sizes.end()) size = found->second;
    }
    if (size < 0) size = 0;
    return size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// Unpacks the current member whole when it fits DIZ_SIZE_CAP and sends its first bytes.
void send_description(struct archive* reader, const std::string& path, Listing* l) {
    int which = description_member(path.c_str());
    if (!l->want_description || which == 0 || (l->found != 0 && l->found <= which)) return;
    static char unpacked[DIZ_SIZE_CAP + 1];
    size_t got = 0;
    for (;;) {
        la_ssize_t n = archive_read_data(reader, unpacked + got, DIZ_SIZE_CAP + 1 - got);
        if (n < 0) return;
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got > DIZ_SIZE_CAP) return;
    }
    size_t n = got < DESC_TEXT_MAX ? got : DESC_TEXT_MAX;
    l->pipe.buffer += static_cast<char>(TAG_DESCRIPTION);
    l->pipe.put_le(n, 2);
    l->pipe.put(unpacked, n);
    l->found = which;
}

void send_member(struct archive_entry* entry, const std::string& path, Listing* l) {
    uint32_t size = member_size(entry, *l);
    if (archive_entry_hardlink_utf8(entry) == nullptr) l->sizes[path] = size;
    bool stamped = archive_entry_mtime_is_set(entry) != 0;
    l->pipe.buffer += static_cast<char>(TAG_MEMBER);
    l->pipe.put_le(size, 4);
    l->pipe.put_le(stamped ? 1 : 0, 1);
    l->pipe.put_le(static_cast<uint64_t>(stamped ? archive_entry_mtime(entry) : 0), 8);
    l->pipe.put_le(path.size(), 2);
    l->pipe.put(path.data(), path.size());
    // For the long-names file: the path as stored (UTF-8 when the archive says so) and the true
    // size.
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = archive_entry_pathname(entry);
    std::string stored = utf8 ? utf8 : raw ? raw : "";
    if (archive_entry_filetype(entry) == AE_IFDIR && (stored.empty() || stored.back() != '/'))
        stored += '/';
    if (stored.size() > 0xFFFF) stored.resize(0xFFFF);
    la_int64_t full = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    l->pipe.put_le(stored.size(), 2);
    l->pipe.put(stored.data(), stored.size());
    l->pipe.put_le(full > 0xFFFFFFFFll ? static_cast<uint64_t>(full) : size, 8);
}

int list_archive(struct archive* reader, Listing* l, LibKind kind) {
    if (archive_read_open1(reader) != ARCHIVE_OK)
        return kind == LIB_PACKED_TAR ? ARCHIVE_NOT_KIND : ARCHIVE_CORRUPT;
    bool encrypted = false; // the member before: its data cannot be passed over in a solid archive
    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader, &entry);
        if (rc == ARCHIVE_EOF) return ARCHIVE_READ;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return encrypted ? ARCHIVE_ENCRYPTED : ARCHIVE_CORRUPT;
        std::string path = member_path(entry);
        send_description(reader, path, l);
        send_member(entry, path, l);
        encrypted = archive_entry_is_data_encrypted(entry) != 0;
    }
}

// The member the viewer asks for: the nth (from 0) whose name and extension are these.
struct Wanted {
    const char* name = nullptr; // null: list the archive
    const char* ext = nullptr;
    int nth = 0;
    size_t cap = 0;
};

std::string base_name(const std::string& path);

int unpack_wanted(struct archive* reader, Listing* l, const Wanted& want) {
    if (archive_read_open1(reader) != ARCHIVE_OK) return ARCHIVE_CORRUPT;
    int seen = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader, &entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return ARCHIVE_CORRUPT;
        char name[9], ext[4];
        splitname(base_name(member_path(entry)).c_str(), name, ext);
        if (std::strcmp(name, want.name) != 0 || std::strcmp(ext, want.ext) != 0) continue;
        if (seen++ < want.nth) continue;
        std::string data(want.cap, '\0');
        size_t got = 0;
        while (got < want.cap) {
            la_ssize_t n = archive_read_data(reader, data.data() + got, want.cap - got);
            if (n < 0) return ARCHIVE_CORRUPT;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        l->pipe.buffer += static_cast<char>(TAG_DATA);
        l->pipe.put_le(got, 4);
        l->pipe.put(data.data(), got);
        return ARCHIVE_READ;
    }
}

[[noreturn]] void child(int fd, FILE* file, long long start, LibKind kind, bool description,
                        const Wanted& want) {
    static Listing l;
    l.pipe.fd = fd;
    l.want_description = description;
    static Source source;
    source.file = file;
    source.start = start;
    source.pipe = &l.pipe;
    int result = ARCHIVE_CORRUPT;
    struct archive* reader = archive_read_new();
    if (reader && fseeko(file, static_cast<off_t>(start), SEEK_SET) == 0) {
        support_kind(reader, kind);
        archive_read_set_read_callback(reader, source_read);
        archive_read_set_seek_callback(reader, source_seek);
        archive_read_set_skip_callback(reader, source_skip);
        archive_read_set_callback_data(reader, &source);
        result = want.name ? unpack_wanted(reader, &l, want) : list_archive(reader, &l, kind);
    }
    l.pipe.buffer += static_cast<char>(TAG_END);
    l.pipe.put_le(static_cast<uint64_t>(result), 1);
    l.pipe.flush();
    _exit(0); // no exit handlers: they belong to the program
}

// --- The program: entering what the child sends -------------------------------------------------

// The child's bytes as they come.
struct Incoming {
    int fd;
    pid_t pid;
    std::string bytes;
    size_t at = 0;
    bool closed = false;

    // Waits for more bytes; false at the end of the stream or when the child stalls (it is then
    // stopped).
    bool more() {
        if (closed) return false;
        int quiet = 0;
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            int ready = poll(&p, 1, 1000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                if (++quiet < stall_seconds) continue;
                kill(pid, SIGKILL);
                closed = true;
                return false;
            }
            char block[4096];
            ssize_t n = read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed = true;
                return false;
            }
            bytes.erase(0, at);
            at = 0;
            bytes.append(block, static_cast<size_t>(n));
            return true;
        }
    }
    // The next n bytes, or null when the stream ends first.
    const unsigned char* take(size_t n) {
        while (bytes.size() - at < n)
            if (!more()) return nullptr;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        at += n;
        return p;
    }
    // A text sent as its length (2 bytes) and its bytes, copied: taking more may move the bytes.
    bool take_text(std::string* out) {
        const unsigned char* n = take(2);
        size_t length = n ? static_cast<size_t>(n[0] | n[1] << 8) : 0;
        const unsigned char* text = n ? take(length) : nullptr;
        if (text) out->assign(reinterpret_cast<const char*>(text), length);
        return text != nullptr;
    }
};

uint64_t get_le(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; i++)
        value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

// The member's base name (member_base_name), at most what a name field can come from.
std::string base_name(const std::string& path) {
    std::string base = member_base_name(path);
    if (base.size() > MSG_BUF_SIZE - 1) base.resize(MSG_BUF_SIZE - 1);
    return base;
}

// One member from the stream; 0 to go on, 1 when the listing of this archive ends.
int enter_member(Incoming& in, uint16_t own, uint16_t setting) {
    const unsigned char* head = in.take(4 + 1 + 8);
    if (!head) return 1;
    auto size = static_cast<uint32_t>(get_le(head, 4));
    bool stamped = head[4] != 0;
    auto mtime = static_cast<time_t>(static_cast<int64_t>(get_le(head + 5, 8)));
    std::string path, stored;
    if (!in.take_text(&path) || !in.take_text(&stored)) return 1;
    const unsigned char* full = in.take(8);
    if (!full) return 1;
    uint64_t full_size = get_le(full, 8);
    if (setting != 1) return 0;
    uint16_t date = 0, time = 0;
    dos_stamp(stamped ? mtime : 0, &date, &time);
    if (!new_member(own, base_name(path).c_str(), date, time, size)) return 1;
    if (commit_member() != 0) return 1;
    // libarchive gives no member's CRC.
    note_member(member_long_name(stored, true), full_size, false, 0);
    return memory_low();
}

// Enters what the child sends; the result it ends with (ARCHIVE_CORRUPT when it ends without one).
int enter_listing(Incoming& in, uint16_t own, uint16_t setting, const char* routine,
                  std::string* unpacked) {
    char description[DESC_TEXT_MAX];
    long description_len = -1;
    int result = ARCHIVE_CORRUPT;
    for (bool going = true; going;) {
        const unsigned char* tag = in.take(1);
        if (!tag) break;
        switch (*tag) {
        case TAG_ALIVE: break;
        case TAG_MEMBER:
            if (enter_member(in, own, setting) != 0) {
                result = ARCHIVE_STOPPED;
                going = false;
            }
            break;
        case TAG_DESCRIPTION: {
            const unsigned char* n = in.take(2);
            size_t len = n ? get_le(n, 2) : 0;
            const unsigned char* text = n && len <= DESC_TEXT_MAX ? in.take(len) : nullptr;
            if (!text) {
                going = false;
                break;
            }
            std::memcpy(description, text, len);
            description_len = static_cast<long>(len);
            break;
        }
        case TAG_DATA: {
            const unsigned char* n = in.take(4);
            size_t len = n ? get_le(n, 4) : 0;
            const unsigned char* bytes = n ? in.take(len) : nullptr;
            if (!bytes || !unpacked) {
                going = false;
                break;
            }
            unpacked->assign(reinterpret_cast<const char*>(bytes), len);
            break;
        }
        case TAG_END: {
            const unsigned char* r = in.take(1);
            if (r) result = *r;
            going = false;
            break;
        }
        default: going = false;
        }
    }
    if (description_len >= 0 && !walk_state.abort_walk)
        member_description(own, description, static_cast<size_t>(description_len), routine);
    return result;
}

} // namespace

// libarchive asks for as much memory as a damaged header claims (a 7z file count of billions, say)
// and copes with a refusal. A build with the address sanitizer refuses, as the C library does,
// by returning null, and refuses above 1 GB, which no archive listing needs, rather than keep
// gigabytes of address space that later requests then lack.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

namespace {

// Runs the child on the archive and enters or takes what it sends.
int run_child(FILE* file, long long start, uint16_t own, uint16_t setting, LibKind kind,
              const char* routine, const Wanted& want, std::string* unpacked) {
    bool description = !want.name && descriptions_on() && own < db.file_count &&
                       !(db.files[own].comment && db.files[own].comment[0]);
    std::fflush(nullptr); // nothing buffered is written twice
    int fds[2];
    if (pipe(fds) != 0) {
        out_of_memory_in(routine);
        return ARCHIVE_STOPPED;
    }
    load_library(LIB_ARCHIVE); // once, here: not again in every child
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        out_of_memory_in(routine);
        return ARCHIVE_STOPPED;
    }
    if (pid == 0) {
        close(fds[0]);
        child(fds[1], file, start, kind, description, want);
    }
    close(fds[1]);
    Incoming in{fds[0], pid, {}};
    int result = enter_listing(in, own, setting, routine, unpacked);
    kill(pid, SIGKILL); // gone already, unless the listing stopped early
    close(fds[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return result;
}

} // namespace

int lib_list(FILE* file, long long start, uint16_t own, uint16_t setting, LibKind kind,
             const char* routine) {
    int result = run_child(file, start, own, setting, kind, routine, Wanted{}, nullptr);
    if (result == ARCHIVE_STOPPED) return walk_state.abort_walk ? ARCHIVE_STOPPED : ARCHIVE_READ;
    return result;
}

int lib_unpack(FILE* file, LibKind kind, const char* name, const char* ext, int nth, size_t cap,
               std::string* out) {
    Wanted want;
    want.name = name;
    want.ext = ext;
    want.nth = nth;
    want.cap = cap;
    out->clear();
    int result = run_child(file, 0, 0, 0, kind, "viewfile", want, out);
    return result == ARCHIVE_READ ? 0 : 1;
}
