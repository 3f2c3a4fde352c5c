// The PC's text-mode video hardware as the program reaches it: the video memory at segments
// B000h (monochrome) and B800h (colour), the I/O ports of the display adapters and the BIOS video
// service (INT 10h). Nothing here touches the terminal; video_display shows the memory.
#pragma once
#include <cstdint>
#include <deque>

constexpr uint16_t MONO_SEGMENT = 0xB000;
constexpr uint16_t COLOUR_SEGMENT = 0xB800;
// Cells in one segment's window (32 KB): more than any text mode needs.
constexpr int VIDEO_MEMORY_CELLS = 16384;

// Ports the program uses.
enum : uint16_t {
    PORT_MDA_CRTC_INDEX = 0x3B4,
    PORT_MDA_CRTC_DATA = 0x3B5,
    PORT_MDA_STATUS = 0x3BA,
    PORT_ATTR_CONTROLLER = 0x3C0,
    PORT_CGA_CRTC_INDEX = 0x3D4,
    PORT_CGA_CRTC_DATA = 0x3D5,
    PORT_CGA_MODE = 0x3D8,
    PORT_CGA_COLOUR = 0x3D9,
    PORT_CGA_STATUS = 0x3DA,
};

// The cells of a segment's video memory, character in the low byte and attribute in the high
// byte; null for any other segment.
uint16_t* video_memory(uint16_t segment);

struct PortWrite {
    uint16_t port;
    uint8_t value;
};

// Register state of the adapters, as the last writes left it.
struct VideoPorts {
    uint8_t crtc_index[2] = {0, 0}; // [0] the MDA's 3B4h, [1] the colour adapters' 3D4h
    uint8_t crtc[2][32] = {};
    uint8_t cga_mode = 0x29;   // 3D8h: 80 columns, video enabled, blink
    uint8_t cga_colour = 0x30; // 3D9h
    // EGA/VGA attribute controller: 3C0h takes an index and a value in turn; reading an input
    // status register (3BAh or 3DAh) makes the next write an index again.
    bool attr_expects_value = false;
    uint8_t attr_index = 0;
    uint8_t attr[32] = {};
    unsigned status_reads = 0;
    std::deque<PortWrite> history; // the most recent writes, oldest first
};

extern VideoPorts video_ports;

// OUT and IN.
void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);

// Hardware cursor of the CRTC at index port 3B4h or 3D4h: registers 0Eh (high) and 0Fh (low).
uint16_t crtc_cursor(uint16_t index_port);
// Overscan (border) colour of the EGA/VGA attribute controller, register 11h.
inline uint8_t overscan_colour() {
    return video_ports.attr[0x11];
}

// BIOS video state: the mode last set (function 00h) and the AX of the most recent calls.
struct BiosVideo {
    uint8_t mode = 3;
    std::deque<uint16_t> calls;
};

extern BiosVideo bios_video;

// INT 10h with the given AX. Function 00h sets the text mode: 7 clears the monochrome memory,
// any other mode the colour memory (unless bit 7 of AL asks to keep it), and the cursor goes to
// the top left. Other functions (fonts, rows) are recorded only.
void bios_video_call(uint16_t ax);

// Back to the power-on state (tests).
void video_hardware_reset();
