// What 7-Zip's lister says an archive holds, for comparing the readers with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PeerEntry {
    std::string path;
    uint64_t size = 0;
    bool directory = false;
    std::string stamp; // "YYYY-MM-DD HH:MM:SS" as 7z shows the modification time
};

struct PeerListing {
    bool ok = false; // 7z listed the archive without an error or a warning
    std::vector<PeerEntry> entries;
};

// `7z l -slt` of the file.
PeerListing seven_zip_listing(const std::string& path);
// The base name a member record is made from: after the last separator, upper case; empty for
// a directory.
std::string peer_base_name(const PeerEntry& entry);
