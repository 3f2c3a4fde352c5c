// Archive members for the file viewer. The archive's kind is told by its record's extension; the
// member is found by its name and extension fields, the nth of the members of its archive that
// have them, which is how the readers entered them: in the archive's order. libarchive unpacks
// ZIP, LZH, RAR, CAB, 7z and TAR members; ARJ members are unpacked here. LBR, ARC (ARK, PAK, PKA)
// and ZOO members are found by their place among the archive's members, their name checked.
#include "indexing/member_view.h"

#include <cstring>
#include <string>

#include "catalog/database.h"
#include "indexing/archive.h"
#include "indexing/archive_kinds.h"

namespace {

struct KindOf {
    const char* ext;
    LibKind kind;
};

const KindOf kinds[] = {
    {"ZIP", LIB_ZIP},      {"LZH", LIB_LZH}, {"LZS", LIB_LZH},       {"RAR", LIB_RAR},
    {"CAB", LIB_CAB},      {"7Z", LIB_7Z},   {"TAR", LIB_TAR},       {"TGZ", LIB_TAR},
    {"TAZ", LIB_TAR},      {"TBZ", LIB_TAR}, {"GZ", LIB_PACKED_TAR}, {"BZ2", LIB_PACKED_TAR},
    {"Z", LIB_PACKED_TAR},
};

// The earlier members of the same archive with the member's name and extension.
int same_named_before(uint16_t index) {
    const FileRecord& member = db.files[index];
    int n = 0;
    for (uint16_t i = static_cast<uint16_t>(member.subdir + 1); i < index; i++) {
        const FileRecord& other = db.files[i];
        if ((other.volume & MEMBER_FLAG) && other.subdir == member.subdir &&
            std::strcmp(other.name, member.name) == 0 && std::strcmp(other.ext, member.ext) == 0)
            n++;
    }
    return n;
}

// The member's place among the members of its archive, in the order the reader entered them.
int position_in_archive(uint16_t index) {
    const FileRecord& member = db.files[index];
    int n = 0;
    for (uint16_t i = static_cast<uint16_t>(member.subdir + 1); i < index; i++) {
        const FileRecord& other = db.files[i];
        if ((other.volume & MEMBER_FLAG) && other.subdir == member.subdir) n++;
    }
    return n;
}

struct OwnReader {
    const char* ext;
    int (*unpack)(FILE* file, int position, const char* name, const char* ext, size_t cap,
                  std::string* out);
};

// The kinds read by position rather than by name.
const OwnReader own_readers[] = {
    {"LBR", lbr_unpack_member}, {"ARC", arc_unpack_member}, {"ARK", arc_unpack_member},
    {"PAK", arc_unpack_member}, {"PKA", arc_unpack_member}, {"ZOO", zoo_unpack_member},
};

std::string unpacked;

// fmemopen wants at least one byte: an empty member is an empty file.
FILE* open_unpacked() {
    return unpacked.empty() ? std::fopen("/dev/null", "rb")
                            : fmemopen(unpacked.data(), unpacked.size(), "rb");
}

} // namespace

FILE* open_member(FILE* archive, uint16_t index) {
    const FileRecord& member = db.files[index];
    const FileRecord& own = db.files[member.subdir];
    int nth = same_named_before(index);
    for (const KindOf& k : kinds) {
        if (std::strcmp(own.ext, k.ext) != 0) continue;
        if (lib_unpack(archive, k.kind, member.name, member.ext, nth, MEMBER_VIEW_CAP, &unpacked) !=
            0)
            return nullptr;
        return open_unpacked();
    }
    for (const OwnReader& r : own_readers) {
        if (std::strcmp(own.ext, r.ext) != 0) continue;
        if (r.unpack(archive, position_in_archive(index), member.name, member.ext, MEMBER_VIEW_CAP,
                     &unpacked) != 0)
            return nullptr;
        return open_unpacked();
    }
    if (std::strcmp(own.ext, "ARJ") == 0) {
        if (arj_unpack_member(archive, member.name, member.ext, nth, MEMBER_VIEW_CAP, &unpacked) !=
            0)
            return nullptr;
        return open_unpacked();
    }
    return nullptr;
}
