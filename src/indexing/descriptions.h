// Descriptions that came with the files, taken as comments while a disk is indexed with "Extract
// comments from archive files" on: the FILE_ID.DIZ (or DESC.SDI) member of a ZIP or LZH archive
// for the archive's own record, and the FILES.BBS and DESCRIPT.ION lists of a directory for the
// files they name. VKADESC=0 in the environment turns the import off. A comment already there
// (the archive's own, or an earlier list's) is never replaced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The longest name a list entry may give (a host name has up to 255 bytes) and the bytes of a
// description kept, which is what arc_comment takes.
constexpr size_t DESC_NAME_MAX = 255;
constexpr size_t DESC_TEXT_MAX = 511;
// Archive members larger than this are not taken as descriptions.
constexpr size_t DIZ_SIZE_CAP = 8192;

enum DescFormat : uint8_t { DESC_FILES_BBS, DESC_DESCRIPT_ION };
enum DizArchive : uint8_t { DIZ_ZIP, DIZ_LZH };

// One entry of a description list: the name as written (without quotes) and its text, the
// continuation lines joined by blanks. An empty name means the entry names nothing usable.
struct DescEntry {
    char name[DESC_NAME_MAX + 1];
    char text[DESC_TEXT_MAX + 1];
    size_t length;
};

// Reads one list line by line. FILES.BBS entries may go on over continuation lines, so an entry
// is complete only when the next one starts, a separator line comes or the list ends.
struct DescParser {
    DescFormat format;
    bool open; // pending holds an entry that continuation lines still extend
    DescEntry pending;
    DescEntry done;
};

void desc_parser_start(DescParser* parser, DescFormat format);
// Feeds one line (without its line feed; a carriage return at its end is dropped). Returns 1
// when an entry is complete in parser->done, else 0.
int desc_parse_line(DescParser* parser, const char* line, size_t n);
// The end of the list. Returns 1 when the last entry is complete in parser->done, else 0.
int desc_parse_end(DescParser* parser);

// Whether descriptions are imported: "Extract comments from archive files" on and VKADESC not 0.
bool descriptions_on();

// Called by the ZIP and LZH readers with the archive still open, after its members were read:
// when the archive's own record (own) has no comment, the first 511 bytes of its FILE_ID.DIZ
// (preferred) or DESC.SDI in the archive's root become it. The member is unpacked in memory; one
// that cannot be unpacked is passed over in silence. routine names the reader in an
// out-of-memory message.
void archive_description(FILE* file, uint16_t own, DizArchive kind, const char* routine);

// For a reader that unpacked the description member itself (at most DESC_TEXT_MAX bytes of it
// in text): taken as archive_description takes it, when descriptions are imported and the
// archive's record has no comment yet.
void member_description(uint16_t own, const char* text, size_t n, const char* routine);
// Whether a member's stored path names a description: 1 for FILE_ID.DIZ, 2 for DESC.SDI (in the
// archive's root, any case), else 0.
int description_member(const char* path);

// Called by the walk after the files of a directory were entered (spec is the directory's spec,
// ending in "*.*"; first the index of its first record): the directory's DESCRIPT.ION, then its
// FILES.BBS, give the files they name a comment where the file has none yet.
void import_descriptions(const char* spec, uint16_t first);

// What the walk's listing of a directory's files showed (hidden and system entries too), so that
// import_descriptions spends neither a look through the records nor a search on a directory
// without a list.
struct ListingNotes {
    bool known = false;   // a listing was noted since the last import
    bool named = false;   // an entry whose name starts FILES.BBS or DESCRIPT.ION
    bool may_ion = false; // an entry that a search for DESCRIPT.ION may find (by its alias too)
};

// Which records of the disk being indexed hold an imported comment, so that the notes carried
// over from a re-indexed disk can take their place.
struct DescState {
    uint8_t imported[65536 / 8];
    int8_t switched_on = -1; // VKADESC, read at the first archive of a disk
    ListingNotes listing;
};
extern DescState desc_state;

// Called by the walk before it lists a directory's files, then with the DOS name of every entry
// the listing gives, accepted or not.
void desc_listing_start();
void desc_note_name(const char* dos_name);
inline void desc_note_listed(const char* dos_name) {
    if ((dos_name[0] == 'F' && dos_name[1] == 'I') || (dos_name[0] | 0x20) == 'd')
        desc_note_name(dos_name);
}

bool comment_imported(uint16_t index);
// Gives the record a comment from the disk itself (the comment a disk image keeps), squeezed
// and cut as an archive's comment, marked imported, when the record has none. Returns 1 when
// memory ran out.
int import_comment(uint16_t index, const char* text, size_t n);
void forget_imported(uint16_t index);
// Clears the marks: before each disk, and for tests.
void descriptions_reset();
