// CD-ROM images as drives: ISO 9660 image files (and CD drives' block devices), read from
// their own bytes with the record layouts of libcdio's headers. The drive shows the primary volume
// as MS-DOS with its CD-ROM extensions does: the recorded names without their version numbers,
// every file read-only, the primary volume identifier as the label, no free space. Every extent is
// checked against the image before it is read, so a damaged image reads as a drive that is not
// ready or as short directories and files, never as a crash or an endless walk.
#pragma once
#include "dos/drive_table.h"
#include "dos/image_file.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// True when the host file is a CD-ROM image: the standard identifier CD001 of a volume
// descriptor at byte 32769, an NRG image's footer, a CUE sheet (text naming a FILE and a TRACK),
// or where the contents cannot say, the name: .nrg (an NRG image whose footer was cut off), and
// for a file too short for a volume descriptor also .iso or .cue (any case).
bool is_iso_image(const std::string& host_path);

// Where the 2048-byte blocks of a CD image lie in the file that holds them: an ISO file holds
// them one after another; a raw track (the BIN of a CUE sheet) holds each in a sector of its
// own, after the sync and header (MODE1/2352: 16 bytes, MODE2/2352 form 1: 24).
struct IsoLayout {
    std::string path;      // the file read
    uint64_t start = 0;    // byte offset of block 0: the data track's INDEX 01
    uint64_t end = 0;      // byte offset where the track ends; 0: at the file's end
    uint32_t frame = 2048; // bytes per sector in the file
    uint32_t data = 0;     // offset of the 2048 bytes of data in a sector
};

// The layout of an image: for a CUE sheet its first data track in the file it names, for an NRG
// image the first data track its chunks list, otherwise the file itself. Returns 0, or 1 when
// there is no data track to read (*trouble then says why when it can: "/cd/GAME.BIN is
// missing", a damaged NRG image).
int iso_layout(const std::string& image_path, IsoLayout* layout, std::string* trouble);
// True when the file is a CUE sheet: a small text naming a FILE and then a TRACK.
bool is_cue_sheet(const std::string& host_path);
// The text with the letters A-Z in lower case: image names told by their ends, CUE sheet words.
std::string ascii_lower(std::string text);

// One piece of a file's data in the image.
struct IsoExtent {
    uint32_t block = 0; // first logical block (2048 bytes each)
    uint32_t size = 0;  // bytes
};

// One directory record as the drive shows it.
struct IsoEntry {
    // The recorded name without ";version" or a trailing dot (CP437 bytes); the dot stays when
    // another entry of the directory has the name without it.
    std::string name;
    uint8_t flags = 0; // the record's file flags (ISO_EXISTENCE, ISO_DIRECTORY, ...)
    uint16_t date = 0; // DOS date and time of the recording time, in local time
    uint16_t time = 0;
    uint64_t size = 0;           // bytes, every extent of a file recorded in several together
    IsoExtent extent;            // the first extent, of most files the only one
    std::vector<IsoExtent> more; // the later extents of a file recorded in several
    // The long name (UTF-8): the Joliet name of a file, else its Rock Ridge name; or empty.
    std::string long_name;
    // The recording time to the second, in seconds since 1970 (INT64_MIN when none is recorded).
    int64_t modified = INT64_MIN;
};

// A mounted ISO 9660 image.
class IsoVolume {
  public:
    IsoVolume() = default;
    IsoVolume(const IsoVolume&) = delete;
    IsoVolume& operator=(const IsoVolume&) = delete;
    ~IsoVolume() { unmount(); }

    // Reads the primary volume descriptor and the boot record. Returns 0, or 1 when the image
    // cannot be read or holds no ISO 9660 volume that can be used (bad descriptor, a root
    // directory outside the image, logical blocks other than 2048 bytes).
    int mount(const IsoLayout& layout);
    void unmount();
    bool mounted() const { return mounted_; }

    // The primary volume identifier, trailing blanks removed (CP437 bytes).
    const std::string& volume_id() const { return volume_id_; }
    // DOS date and time of the volume's creation.
    uint16_t created_date() const { return created_date_; }
    uint16_t created_time() const { return created_time_; }
    // Volume space size times logical block size.
    uint64_t total_bytes() const { return total_bytes_; }
    // True when the volume descriptors hold an El Torito boot record.
    bool boot_record() const { return boot_record_; }

    // The entries of a directory given by its names from the root, in recorded order, without
    // "." and "..", associated files, later versions of a name, or directories that lead back
    // to one on the way, each file with its Joliet name; kept until the next call. Null when a
    // name on the way is not a directory of the image.
    const std::vector<IsoEntry>* list(const std::vector<std::string>& dir);
    // A read-only stream over the bytes of a file entry, as far as the image holds them; null
    // for a directory or when the stream cannot be made.
    FILE* open_file(const IsoEntry& entry) const;

  private:
    // Reads size bytes of the volume's blocks from byte offset; returns the bytes read (fewer at
    // the image's end), or -1.
    long read_blocks(void* buffer, uint64_t blocks, uint64_t first) const;
    // The bytes of a directory's extent into extent_bytes_, as far as the image holds them;
    // returns how many.
    size_t read_extent(const IsoExtent& dir);
    void read_dir(const IsoExtent& dir, std::vector<IsoEntry>* entries);
    // Reads the entries of directory dir at path (its names from the root; ancestors the first
    // blocks of the directories on the way) into listed_, and notes its directories in subdirs_.
    void read_listing(const std::vector<std::string>& path, const IsoExtent& dir,
                      const std::vector<uint32_t>& ancestors);
    // The Joliet names of the files of the image, by their first extent and size, read once;
    // an extent two names share gets none.
    void read_joliet();

    bool mounted_ = false;
    int fd_ = -1;
    IsoLayout layout_;
    uint64_t image_size_ = 0;
    std::string volume_id_;
    uint16_t created_date_ = 0;
    uint16_t created_time_ = 0;
    uint64_t total_bytes_ = 0;
    bool boot_record_ = false;
    IsoExtent root_;
    IsoExtent joliet_root_; // size 0: no Joliet volume
    bool joliet_read_ = false;
    std::unordered_map<uint64_t, std::string> joliet_names_; // by first block << 32 | size
    std::vector<uint8_t> extent_bytes_;                      // the directory extent read last
    // The directories listed so far, by their names from the root (the image does not change
    // while it is mounted): the walk to a directory reads no directory twice.
    std::map<std::vector<std::string>, IsoExtent> subdirs_;
    std::vector<IsoEntry> listed_; // the last listing, of the directory at listed_path_
    std::vector<std::string> listed_path_;
    bool listed_ok_ = false;
};

// A drive whose medium is an ISO 9660 image, an NRG image, or a CUE sheet and the BIN it names. The
// image is mounted again whenever one of its files changes (a block device: at every readiness
// check, as its disc may have been changed).
class IsoImageDrive : public DosDrive {
  public:
    explicit IsoImageDrive(std::string image) : image_(std::move(image)) {}
    bool ready() override;
    int list(const DrivePath& dir, std::vector<DosEntry>* entries) override;
    int free_space(uint64_t* total_bytes, uint64_t* free_bytes) override;
    FILE* open_read(const DrivePath& file) override;
    int label(VolumeLabel* label) override;
    int write_label(const std::string& name) override;
    int remove_label() override;
    int host_path(const DrivePath& path, std::string* out) override;
    bool cdrom() override { return true; }
    std::string file_system() override { return "ISO 9660"; }
    bool boot_record() override;
    std::string trouble() override { return trouble_; }

  private:
    bool refresh();
    // The image's entries of a directory given by host names, or null as IsoVolume::list.
    const std::vector<IsoEntry>* entries_of(const DrivePath& dir);
    std::string image_;
    IsoVolume volume_;
    ImageFile file_;      // the image named, a CUE sheet or the ISO file
    ImageFile data_file_; // the file its blocks are read from
    IsoLayout layout_;
    std::string trouble_; // why there is no data track: a CUE sheet's file is missing, ...
    bool layout_ok_ = false;
};
