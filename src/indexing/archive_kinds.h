// The archive kinds read beyond the nine extensions of the archive table: ARJ, RAR, Microsoft
// cabinets, 7-Zip, TAR (also gzip-, bzip2- or compress-packed) and self-extracting programs.
// They have no setting in the configuration file; VKAARCH names those read (a list of ARJ, RAR,
// CAB, 7Z, TAR and SFX, separated by commas or blanks; unset: all of them; empty: none). A kind
// read lists members and comments as a YES setting of the table does, after the "Query archive
// extraction" question.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "indexing/arc_table.h"

// What reading one archive came to.
enum ArchiveResult {
    ARCHIVE_READ,      // its members are entered
    ARCHIVE_CORRUPT,   // damaged or not the kind; members read before the damage stay
    ARCHIVE_STOPPED,   // the walk stops (memory or the file table; reported)
    ARCHIVE_NOT_KIND,  // the file holds no archive of the kind (a plain .GZ, a plain program)
    ARCHIVE_ENCRYPTED, // the members behind an encrypted one cannot be reached (solid archives)
    ARCHIVE_LOCKED,    // the headers are encrypted: no member can be listed
};

// Reports an ARCHIVE_CORRUPT or ARCHIVE_ENCRYPTED result as report_corrupt does, with the kind's
// text for a damaged archive.
void report_result(const char* spec, const char* name, int result, const char* corrupt_text);

constexpr unsigned char ARJ_ID0 = 0x60, ARJ_ID1 = 0xEA;

// The reader for a file extension (upper case, up to three letters) when its kind is enabled by
// VKAARCH, else null.
ArcReader other_archive_reader(const char* ext);
// Whether a file of one of these kinds is worth the "Query archive extraction" question: false
// for a program that carries no archive and a volume without its kind's signature.
bool carries_archive(const char* spec, const char* name, const char* ext);
// Whether a self-extracting program's file carries an archive (sfx_reader.cpp).
bool sfx_carries(const char* spec, const char* name);
// Whether VKAARCH enables a kind, by its name ("ARJ", "RAR", "CAB", "7Z", "TAR", "SFX").
bool kind_enabled(const char* kind);

// Forgets VKAARCH, to be read again at the next archive (each disk; tests).
void archive_kinds_reset();

// The readers (the contract of archive.h).
int arjadd(const char* spec, const char* name, uint16_t setting);
int arj_volume_add(const char* spec, const char* name, uint16_t setting); // A01..A99
int raradd(const char* spec, const char* name, uint16_t setting);
int rar_volume_add(const char* spec, const char* name, uint16_t setting); // R00..R99
int cabadd(const char* spec, const char* name, uint16_t setting);
int sevenzipadd(const char* spec, const char* name, uint16_t setting);
int taradd(const char* spec, const char* name, uint16_t setting);
int packed_tar_add(const char* spec, const char* name, uint16_t setting); // GZ, BZ2, Z
int sfxadd(const char* spec, const char* name, uint16_t setting);         // EXE, COM

// The ARJ archive whose main header starts at start: its comment to the record own, its members
// (setting 1) behind it.
int arj_list(FILE* file, long long start, uint16_t own, uint16_t setting);
// The nth member (from 0) of the ARJ archive whose name and extension fields are these, into out
// (at most cap bytes, unpacked), unless it is garbled; 0, or 1 when it is not found or cannot be
// unpacked.
int arj_unpack_member(FILE* file, const char* name, const char* ext, int nth, size_t cap,
                      std::string* out);
// The cabinet whose header starts at start, read as arj_list reads an ARJ archive.
int cab_list(FILE* file, long long start, uint16_t own, uint16_t setting);
// The RAR archive (versions 1.5 to 4) whose marker starts at start, read as arj_list reads an
// ARJ archive; *described set when it holds a member a description can come from.
int rar4_list(FILE* file, long long start, uint16_t own, uint16_t setting, bool* described);
// The RAR 5 archive whose signature starts at start, read as rar4_list reads one of 1.5 to 4.
int rar5_list(FILE* file, long long start, uint16_t own, uint16_t setting, bool* described);
// The RAR archive whose marker starts at start, by the reader of its version (the marker's
// seventh byte: 0 for 1.5 to 4, 1 for 5; a marker of neither is damage), then its description
// unpacked through libarchive.
int rar_list(FILE* file, long long start, uint16_t own, uint16_t setting);
// A RAR archive's comment, n bytes in the PC's code page, to the archive's record own when
// comments are taken (at most what a message holds; none when empty).
void rar_comment(const char* text, size_t n, uint16_t own);
// Unpacks an ARJ member of the method (0 stored, 1 to 4 packed) whose stored bytes start at the
// file's position: the first min(size, cap) bytes of it into out. 0, or 1 when the data is bad.
int arj_unpack(FILE* file, int method, uint32_t stored, uint32_t size, size_t cap,
               std::string* out);
// Bytes RAR 2.0 to 4 packed (an archive comment) and what their header says of them.
struct RarPacked {
    std::string packed;
    uint32_t size = 0;         // unpacked
    uint32_t crc = 0;          // the CRC-32 of the unpacked bytes, when the header gives it
    unsigned char version = 0; // the version needed to unpack them
    unsigned char method = 0;  // 0x31 (fastest) to 0x35 (best)
};
constexpr uint32_t RAR_COMMENT_CAP = 64 * 1024; // unpacked or packed, the most unpacked here
// Whether rar_unpack unpacks the version and method: 20 and 26 (RAR 2), 29 and 36 (RAR 3 and
// 4); not 15 (RAR 1.5).
bool rar_unpack_supported(unsigned char version, unsigned char method);
// Unpacks the bytes in a child process (see rar_unpack.cpp) into out, all p.size of them: 0, or 1
// when they cannot be unpacked (version or method not supported, larger than RAR_COMMENT_CAP,
// damaged). The caller checks the CRC.
int rar_unpack(const RarPacked& p, std::string* out);
// Whether the n bytes at p start a well-formed ARJ main header (its CRC checked).
bool arj_header_at(const unsigned char* p, size_t n);

// The kinds libarchive reads: it lists 7z, TAR and the LZH of self-extractors, and unpacks the
// descriptions and the members the viewer shows of these and of RAR, CAB and ZIP.
enum LibKind : uint8_t { LIB_RAR, LIB_CAB, LIB_7Z, LIB_TAR, LIB_PACKED_TAR, LIB_LZH, LIB_ZIP };
// The archive of that kind from byte start of the file on (the bytes before it are a program
// carrying it), read as arj_list reads an ARJ archive. LIB_PACKED_TAR is a gzip, bzip2 or
// compress stream that may hold no TAR (ARCHIVE_NOT_KIND); LIB_LZH serves self-extractors only.
// routine names the reader in an out-of-memory message.
int lib_list(FILE* file, long long start, uint16_t own, uint16_t setting, LibKind kind,
             const char* routine);
// Unpacks, in a child process, the nth member (from 0) whose name and extension fields are these
// into out, at most cap bytes of it. 0 when it was found and unpacked, 1 when it is not there or
// the archive or the member cannot be unpacked.
int lib_unpack(FILE* file, LibKind kind, const char* name, const char* ext, int nth, size_t cap,
               std::string* out);
// The damaged-archive text of a kind (" is corrupted or not a RAR archive\n").
const char* lib_kind_corrupt_text(LibKind kind);
