// A collection's catalogues read several at once: each in a child process of its own, whose
// standard output and error are kept in memory until the catalogues before it are given on, so
// that what the program writes, and in what order, is the same as one after the other. Each
// process holds one catalogue, as the program alone does.
#pragma once
#include <cstddef>
#include <functional>

// How many at once: VKAJOBS (1 reads the catalogues one after the other in the program itself),
// otherwise the processors online, at most 16.
unsigned collection_jobs();

// Runs work(k) for k = 0 .. count - 1, up to jobs at once, and gives their standard output and
// error on to the program's own in the order of k, each followed by done(k, the status work
// returned). A job that ends before the ones ahead of it makes room for the next at once (its
// output waits, a few jobs' worth at most). A process that cannot be started, or that ends by a
// signal, is done with -1.
void run_jobs_in_order(size_t count, unsigned jobs, const std::function<int(size_t)>& work,
                       const std::function<void(size_t, int)>& done);
