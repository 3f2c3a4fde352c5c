#include "indexing/peer_listing.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "dos/cp437.h"

PeerListing seven_zip_listing(const std::string& path) {
    PeerListing out;
    FILE* pipe = popen(("7z l -slt -p- '" + path + "' </dev/null 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        text.append(buf, n);
    int status = pclose(pipe);
    out.ok = status == 0 && text.find("ERROR") == std::string::npos &&
             text.find("WARNING") == std::string::npos;
    std::istringstream lines(text);
    bool entries = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "----------") entries = true;
        if (!entries) continue;
        if (line.rfind("Path = ", 0) == 0) {
            PeerEntry e;
            e.path = line.substr(7);
            out.entries.push_back(e);
        }
        if (out.entries.empty()) continue;
        PeerEntry& e = out.entries.back();
        if (line.rfind("Size = ", 0) == 0) e.size = std::stoull("0" + line.substr(7));
        if (line == "Folder = +") e.directory = true;
        if (line.rfind("Attributes = ", 0) == 0) {
            std::string dos = line.substr(13, line.find(' ', 13) - 13);
            if (dos.find('D') != std::string::npos) e.directory = true;
        }
        if (line.rfind("Modified = ", 0) == 0) e.stamp = line.substr(11, 19);
    }
    return out;
}

std::string peer_base_name(const PeerEntry& entry) {
    if (entry.directory) return "";
    std::string base = utf8_to_cp437(entry.path.substr(entry.path.find_last_of("/\\") + 1));
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return base;
}
