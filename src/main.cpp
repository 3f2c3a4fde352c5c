#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "catalog/batch.h"
#include "catalog/database.h"
#include "catalog/options.h"
#include "catalog/startup.h"
#include "dos/drives.h"
#include "dos/memory.h"
#include "dos/terminal.h"

int main(int argc, char** argv) {
    // A write beyond the file-size limit fails like one to a full disk. The signal is caught
    // rather than ignored, so that programs started from here get the default again.
    std::signal(SIGXFSZ, [](int) {});
    std::vector<char*> args{argv[0]};
    BatchRequest batch;
    int status = read_options(argc - 1, argv + 1, &args, stdout, stderr, &batch);
    if (status >= 0) return status;
    if (const char* budget = std::getenv("VKAMEM"); dos_mem_set_budget(budget) != 0) {
        std::fprintf(stderr,
                     "volkarta: invalid VKAMEM value \"%s\": a size in bytes, or with K or M "
                     "(640K)\n",
                     budget);
        return 2;
    }
    if (table_sizing_from_env(std::getenv("VKALIMITS")) != 0) {
        std::fprintf(stderr, "volkarta: VKALIMITS must be fixed or grow\n");
        return 1;
    }
    if (batch.command != BatchCommand::none) {
        dos_drives_init();
        return run_batch(batch, static_cast<int>(args.size()) - 1, args.data() + 1);
    }
    if (term_open() != 0) {
        std::fprintf(stderr, "volkarta: this program needs a terminal\n");
        return 1;
    }
    dos_drives_init();
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    startup(count, args.data());
}
