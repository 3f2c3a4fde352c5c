// A collection's catalogues read several at once: what the processes write comes out in the
// catalogues' order, whichever ends first, on standard output as a file or one opened to append.
#include "catalog/collection_jobs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t JOBS = 6;
constexpr size_t LARGE = 300000; // more than a pipe's worth, given on in several pieces

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What job k writes on standard output.
std::string output_of(size_t k) {
    std::string text = "out " + std::to_string(k) + "\n";
    if (k == 3) text += std::string(LARGE, 'x') + "\n";
    return text;
}

class CollectionJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vka_jobs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs the jobs, two at once, with standard output on out (opened with flags) and standard
    // error on a file; the first job ends only once the third has run, or after a minute.
    std::vector<std::pair<size_t, int>> run(const std::string& out, int flags) {
        std::string marker = dir + "/third-ran";
        fs::remove(marker);
        auto work = [&marker](size_t k) {
            if (k == 2) std::fclose(std::fopen(marker.c_str(), "w"));
            if (k == 0)
                for (int i = 0; i < 6000 && !fs::exists(marker); i++)
                    usleep(10000);
            std::fputs(output_of(k).c_str(), stdout);
            if (k == 0) std::fputs(fs::exists(marker) ? "third ran first\n" : "", stdout);
            std::fprintf(stderr, "err %zu\n", k);
            return static_cast<int>(k) + 10;
        };
        std::vector<std::pair<size_t, int>> done;
        std::fflush(stdout);
        std::fflush(stderr);
        int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | flags, 0644);
        int err_fd = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(out_fd, 0);
        EXPECT_GE(err_fd, 0);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        run_jobs_in_order(JOBS, 2, work,
                          [&done](size_t k, int status) { done.emplace_back(k, status); });
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, STDOUT_FILENO);
        dup2(saved_err, STDERR_FILENO);
        for (int fd : {saved_out, saved_err, out_fd, err_fd})
            close(fd);
        return done;
    }

    std::string dir;
};

TEST_F(CollectionJobs, OutputInTheCataloguesOrderThoughALaterOneEndsFirst) {
    struct Case {
        const char* name;
        int flags;
        std::string before; // already in the file
    };
    for (const Case& c : {Case{"a new file", O_TRUNC, ""},
                          Case{"a file opened to append", O_APPEND, "kept line\n"}}) {
        SCOPED_TRACE(c.name);
        std::string out = dir + "/out";
        {
            std::ofstream made(out, std::ios::binary | std::ios::trunc);
            made << c.before;
        }
        std::vector<std::pair<size_t, int>> done = run(out, c.flags);

        std::string expected = c.before;
        std::string errors;
        for (size_t k = 0; k < JOBS; k++) {
            expected += output_of(k) + (k == 0 ? "third ran first\n" : "");
            errors += "err " + std::to_string(k) + "\n";
        }
        std::string got = read_all(out);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << got.substr(0, 200);
        EXPECT_EQ(read_all(dir + "/err"), errors);
        ASSERT_EQ(done.size(), JOBS);
        for (size_t k = 0; k < JOBS; k++)
            EXPECT_EQ(done[k], std::make_pair(k, static_cast<int>(k) + 10));
    }
}

} // namespace
