// The PC's text-mode video hardware: video memory, adapter ports and the BIOS video service.
//
// The ports keep what is written to them, so that the display and the tests can see the state
// the program set. The input status registers answer "in retrace" on every other read, so that
// a loop waiting for a retrace, or for its end, finishes at once.
#include "dos/video_ports.h"

#include <algorithm>
#include <vector>

VideoPorts video_ports;
BiosVideo bios_video;

namespace {

constexpr size_t HISTORY_SIZE = 64;
constexpr uint16_t BLANK_CELL = 0x0720;
constexpr uint8_t STATUS_RETRACE = 0x09; // bit 0 display disabled (horizontal), bit 3 vertical

std::vector<uint16_t> mono_memory(VIDEO_MEMORY_CELLS, BLANK_CELL);
std::vector<uint16_t> colour_memory(VIDEO_MEMORY_CELLS, BLANK_CELL);

template <typename T> void remember(std::deque<T>& list, T item) {
    if (list.size() == HISTORY_SIZE) list.pop_front();
    list.push_back(item);
}

void write_attribute_controller(uint8_t value) {
    if (!video_ports.attr_expects_value)
        video_ports.attr_index = value;
    else
        video_ports.attr[video_ports.attr_index & 0x1F] = value;
    video_ports.attr_expects_value = !video_ports.attr_expects_value;
}

void set_crtc_cursor(int adapter, uint16_t cell) {
    video_ports.crtc[adapter][0x0E] = static_cast<uint8_t>(cell >> 8);
    video_ports.crtc[adapter][0x0F] = static_cast<uint8_t>(cell & 0xFF);
}

} // namespace

uint16_t* video_memory(uint16_t segment) {
    if (segment == MONO_SEGMENT) return mono_memory.data();
    if (segment == COLOUR_SEGMENT) return colour_memory.data();
    return nullptr;
}

void port_out(uint16_t port, uint8_t value) {
    remember(video_ports.history, PortWrite{port, value});
    switch (port) {
    case PORT_MDA_CRTC_INDEX: video_ports.crtc_index[0] = value; break;
    case PORT_MDA_CRTC_DATA: video_ports.crtc[0][video_ports.crtc_index[0] & 0x1F] = value; break;
    case PORT_CGA_CRTC_INDEX: video_ports.crtc_index[1] = value; break;
    case PORT_CGA_CRTC_DATA: video_ports.crtc[1][video_ports.crtc_index[1] & 0x1F] = value; break;
    case PORT_CGA_MODE: video_ports.cga_mode = value; break;
    case PORT_CGA_COLOUR: video_ports.cga_colour = value; break;
    case PORT_ATTR_CONTROLLER: write_attribute_controller(value); break;
    default: break;
    }
}

uint8_t port_in(uint16_t port) {
    if (port != PORT_CGA_STATUS && port != PORT_MDA_STATUS) return 0xFF;
    video_ports.attr_expects_value = false;
    video_ports.status_reads++;
    return (video_ports.status_reads & 1) ? STATUS_RETRACE : 0;
}

uint16_t crtc_cursor(uint16_t index_port) {
    int adapter = index_port == PORT_MDA_CRTC_INDEX ? 0 : 1;
    return static_cast<uint16_t>((video_ports.crtc[adapter][0x0E] << 8) |
                                 video_ports.crtc[adapter][0x0F]);
}

void bios_video_call(uint16_t ax) {
    remember(bios_video.calls, ax);
    if ((ax >> 8) != 0x00) return;
    auto mode = static_cast<uint8_t>(ax & 0x7F);
    bios_video.mode = mode;
    bool mono = mode == 7;
    if (!(ax & 0x80)) {
        std::vector<uint16_t>& memory = mono ? mono_memory : colour_memory;
        std::fill(memory.begin(), memory.end(), BLANK_CELL);
    }
    set_crtc_cursor(mono ? 0 : 1, 0);
}

void video_hardware_reset() {
    video_ports = VideoPorts{};
    bios_video = BiosVideo{};
    std::fill(mono_memory.begin(), mono_memory.end(), BLANK_CELL);
    std::fill(colour_memory.begin(), colour_memory.end(), BLANK_CELL);
}
