// libFuzzer target: the key decoder consumes any terminal input, gives well-formed DOS keys, and
// gives the same keys however the bytes are split between reads.
#include <vector>

#include "dos/keydecode.h"
#include "fuzz_support.h"

namespace {

// Every 0 in the keys starts an extended key and is followed by its non-zero scan code.
void check_keys(const std::vector<uint8_t>& keys) {
    for (size_t i = 0; i < keys.size(); i++) {
        if (keys[i] != 0) continue;
        fuzz_check(i + 1 < keys.size() && keys[i + 1] != 0, "extended key without a scan code");
        i++;
    }
}

// The keys of the input read in two parts: the first without a timeout, what it left with the
// second part, then a timeout.
std::vector<uint8_t> decode_split(const uint8_t* data, size_t size, size_t split) {
    std::vector<uint8_t> keys;
    size_t used = decode_terminal_input(data, split, false, keys);
    fuzz_check(used <= split, "consumed more than it was given");
    std::vector<uint8_t> rest(data + used, data + size);
    size_t rest_used = decode_terminal_input(rest.data(), rest.size(), true, keys);
    fuzz_check(rest_used == rest.size(), "input left over at a timeout");
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> whole;
    fuzz_check(decode_terminal_input(data, size, true, whole) == size,
               "input left over at a timeout");
    check_keys(whole);
    // Every split of a short input, nine of a longer one.
    size_t step = size <= 16 ? 1 : size / 8;
    for (size_t split = 0; split <= size; split += step)
        fuzz_check(decode_split(data, size, split) == whole, "keys depend on the read split");
    return 0;
}
