#include "dos/memory.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

// Without VKAMEM the program has plenty of room; the figure stays within 32 bits.
constexpr uint64_t default_budget = 64ull * 1024 * 1024;
// What a block costs the budget besides its room: the DOS heap's bookkeeping, as the program's
// figures have always counted it. The block carries no header of its own; its room is what the
// host's allocator says it is, the same when it is freed as when it was allocated.
constexpr size_t header_size = 16;

struct MemoryBudget {
    uint64_t budget = default_budget;
    uint64_t in_use = 0;
};
MemoryBudget memory_budget;

} // namespace

namespace {

void* charged_block(size_t n, bool zeroed) {
    if (memory_budget.in_use + n + header_size > memory_budget.budget) return nullptr;
    size_t room = n > 0 ? n : 1;
    void* block = zeroed ? std::calloc(room, 1) : std::malloc(room);
    if (!block) return nullptr;
    uint64_t charge = malloc_usable_size(block) + header_size;
    if (memory_budget.in_use + charge > memory_budget.budget) {
        std::free(block);
        return nullptr;
    }
    memory_budget.in_use += charge;
    return block;
}

} // namespace

void* dos_mem_alloc(size_t n) {
    return charged_block(n, false);
}

void* dos_mem_calloc(size_t n) {
    return charged_block(n, true);
}

void dos_mem_free(void* block) {
    if (!block) return;
    memory_budget.in_use -= malloc_usable_size(block) + header_size;
    std::free(block);
}

uint32_t dos_mem_available() {
    uint64_t left = memory_budget.budget > memory_budget.in_use
                        ? memory_budget.budget - memory_budget.in_use
                        : 0;
    return left > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
}

int dos_mem_set_budget(const char* text) {
    if (!text || !*text) {
        memory_budget.budget = default_budget;
        return 0;
    }
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text) return 1;
    if (*end == 'K' || *end == 'k') {
        value *= 1024;
        end++;
    } else if (*end == 'M' || *end == 'm') {
        value *= 1024 * 1024;
        end++;
    }
    if (*end != '\0') return 1;
    memory_budget.budget = value;
    return 0;
}

void dos_mem_set_budget_bytes(uint64_t bytes) {
    memory_budget.budget = bytes;
}

uint64_t dos_mem_in_use() {
    return memory_budget.in_use;
}
