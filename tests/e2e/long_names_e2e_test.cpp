// Long names as a user meets them: disks with long names indexed by the real program, with the
// long-names file and without it (VKALONG=0), then found with --search and --find and printed
// with --json and --tsv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "e2e/batch_run.h"
#include "e2e/start_up.h"
#include "harness/vt_harness.h"

namespace {

namespace fs = std::filesystem;

using e2e::read_file;
using e2e::Result;
using e2e::shell_quote;
using e2e::write_file;

// Runs the program in dir with a clean environment and the given variables.
Result run(const std::string& dir, const std::vector<std::string>& env,
           const std::vector<std::string>& args) {
    e2e::Batch how;
    how.clean_env = true;
    return e2e::run(dir, args, env, how);
}

// The JSON lines of an output holding a text.
std::vector<std::string> lines_with(const std::string& out, const std::string& text) {
    std::vector<std::string> found;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

class LongNamesE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = fs::path(tmp.path()) / "Holiday disk";
        fs::create_directories(disk / "My Documents");
        write_file(disk / "Long File Name.txt", "hello\n");
        write_file(disk / "index.html", "<html></html>\n");
        write_file(disk / "My Documents" / "Report for 2026.doc", "report\n");
        // A sparse file of 5 GB: its size is above what the database format holds.
        std::ofstream(disk / "video.raw").close();
        fs::resize_file(disk / "video.raw", 5000000000ull);
        plain = fs::path(tmp.path()) / "plain";
        with = fs::path(tmp.path()) / "with";
        fs::create_directories(plain);
        fs::create_directories(with);
    }
    std::string drive() const { return "VKADRIVE_A=" + disk.string(); }

    vt::TempDir tmp;
    fs::path disk, plain, with;
};

TEST_F(LongNamesE2E, HostDirectoryIndexedWithAndWithoutTheLongNamesFile) {
    Result r = run(plain, {drive(), "VKALONG=0"}, {"--index", "A:"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(with, {drive()}, {"--index", "A:"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The database file is the DOS program's, byte for byte, either way.
    EXPECT_EQ(read_file(plain / "VOLKARTA.DIR"), read_file(with / "VOLKARTA.DIR"));
    EXPECT_FALSE(fs::exists(plain / "VOLKARTA.VKX"));
    EXPECT_TRUE(fs::exists(with / "VOLKARTA.VKX"));

    // Without long names the text and the file spec find nothing; with them they do.
    const std::vector<std::vector<std::string>> asks = {{"--search", "Long File"},
                                                        {"--find", "index.html"},
                                                        {"--find", "Long File*"},
                                                        {"--search", "report for"}};
    for (const std::vector<std::string>& ask : asks) {
        SCOPED_TRACE(ask[1]);
        EXPECT_EQ(run(plain, {drive(), "VKALONG=0"}, ask).status, 1);
        r = run(with, {drive()}, ask);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.find("LONGFI~1 TXT") != std::string::npos ||
                    r.out.find("INDEX~1  HTM") != std::string::npos ||
                    r.out.find("REPORT~1 DOC") != std::string::npos)
            << r.out;
    }

    // A spec's extension is matched whole against the long name ("*.HTM" in the 8.3 names).
    r = run(with, {drive()}, {"--find", "*.html", "--json"});
    EXPECT_EQ(lines_with(r.out, "{").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"index.html\"").size(), 1u) << r.out;

    r = run(with, {drive()}, {"--find", "*.*", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string catalogue = (with / "VOLKARTA.DIR").string();
    std::vector<std::string> report = lines_with(r.out, "REPORT~1");
    ASSERT_EQ(report.size(), 1u) << r.out;
    // Exactly these fields in this order; the time is checked for its form.
    std::smatch time;
    ASSERT_TRUE(std::regex_search(
        report[0], time,
        std::regex("\"modified\":\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\"")))
        << report[0];
    EXPECT_EQ(report[0], "{\"catalogue\":\"" + catalogue +
                             "\",\"disk\":\"HOLIDAY DIS\",\"path\":\"\\\\MYDOCU~1\",\"name\":"
                             "\"REPORT~1.DOC\",\"long_name\":\"Report for 2026.doc\",\"size\":7,"
                             "\"modified\":\"" +
                             time[1].str() +
                             "\",\"comment\":null,\"category\":null,\"archive\":null}");
    std::vector<std::string> video = lines_with(r.out, "VIDEO.RAW");
    ASSERT_EQ(video.size(), 1u) << r.out;
    EXPECT_NE(video[0].find("\"long_name\":\"video.raw\",\"size\":5000000000,"), std::string::npos)
        << video[0];
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"Long File Name.txt\"").size(), 1u) << r.out;

    // Without the file the same listing has no long names and the sizes the format holds.
    r = run(plain, {drive(), "VKALONG=0"}, {"--find", "*.*", "--json"});
    EXPECT_EQ(lines_with(r.out, "\"long_name\":null").size(), lines_with(r.out, "{").size());
    EXPECT_EQ(lines_with(r.out, "\"size\":4294967295,").size(), 1u) << r.out;

    // A directory's long name goes with the .ID entry that stands for it.
    r = run(with, {drive()}, {"--search", "my documents", "--json"});
    EXPECT_EQ(lines_with(r.out, "\"name\":\".ID\",\"long_name\":\"My Documents\"").size(), 1u)
        << r.out;

    r = run(with, {drive()}, {"--search", "2026", "--tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "catalogue\tdisk\tpath\tname\tlong_name\tsize\tmodified\tcomment\tcategory\tarchive");
    EXPECT_EQ(lines_with(r.out, "\tREPORT~1.DOC\tReport for 2026.doc\t7\t").size(), 1u) << r.out;

    r = run(with, {drive()}, {"--volumes", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_with(r.out, "{").size(), 1u) << r.out;
    EXPECT_EQ(
        r.out.rfind("{\"catalogue\":\"" + catalogue + "\",\"disk\":\"HOLIDAY DIS\",\"total\":", 0),
        0u)
        << r.out;
    EXPECT_NE(r.out.find(",\"files\":4,\"subdirectories\":1,\"indexed\":\""), std::string::npos);
}

// VKANAMES=long shows long names in the name column of the listings; the volume listing and the
// indexing line give the disk's true space, as the records do.
TEST_F(LongNamesE2E, ListingsShowLongNamesAndTrueSpace) {
    Result indexed = run(with, {drive()}, {"--index", "A:"});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    Result r = run(with, {drive(), "VKANAMES=long"}, {"--find", "*.*"});
    EXPECT_NE(r.out.find("\nLong File Name.txt "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nReport for 2026.doc "), std::string::npos) << r.out;
    r = run(with, {drive()}, {"--find", "*.*"});
    EXPECT_EQ(r.out.find("Long File Name.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nLONGFI~1 TXT"), std::string::npos) << r.out;

    r = run(with, {drive()}, {"--volumes", "--json"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"total\":(\\d+),\"free\":(\\d+)")))
        << r.out;
    std::string total = m[1].str(), free = m[2].str();
    EXPECT_NE(indexed.out.find(" " + total + " bytes total"), std::string::npos) << indexed.out;
    r = run(with, {drive()}, {"--volumes"});
    EXPECT_NE(r.out.find(total), std::string::npos) << r.out;
    // Without the long-names file the figures are the format's.
    r = run(plain, {drive(), "VKALONG=0"}, {"--index", "A:"});
    std::regex dos_figures(" (\\d+) bytes total");
    ASSERT_TRUE(std::regex_search(r.out, m, dos_figures)) << r.out;
    EXPECT_LE(std::stoull(m[1].str()), 4294967295ull);
    EXPECT_LE(std::stoull(m[1].str()), std::stoull(total));
}

// Times the DOS stamp cannot hold (an odd second, a year past 2107) come out to the second.
TEST_F(LongNamesE2E, TimesToTheSecondWithFourDigitYears) {
    std::string d = shell_quote(disk.string());
    ASSERT_EQ(std::system(("touch -d '2031-05-06 07:08:09' " + d +
                           "/index.html && touch -d "
                           "'2150-01-02 03:04:05' " +
                           d + "/'Long File Name.txt'")
                              .c_str()),
              0);
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    Result r = run(with, {drive()}, {"--find", "*.*", "--json"});
    std::vector<std::string> html = lines_with(r.out, "\"index.html\"");
    ASSERT_EQ(html.size(), 1u) << r.out;
    EXPECT_NE(html[0].find("\"modified\":\"2031-05-06T07:08:09\""), std::string::npos) << html[0];
    std::vector<std::string> far = lines_with(r.out, "Long File Name.txt");
    ASSERT_EQ(far.size(), 1u) << r.out;
    EXPECT_NE(far[0].find("\"modified\":\"2150-01-02T03:04:05\""), std::string::npos) << far[0];
    // The database keeps what DOS can: the report shows the last year it holds.
    r = run(plain, {drive(), "VKALONG=0"}, {"--index", "A:"});
    r = run(plain, {drive(), "VKALONG=0"}, {"--find", "LONGFI~1.TXT", "--json"});
    EXPECT_EQ(r.out.find("2150"), std::string::npos) << r.out;
}

TEST_F(LongNamesE2E, IndexingTheDiskAgainKeepsLongNamesAndTakesNewOnes) {
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    write_file(disk / "A newer letter.txt", "new\n");
    fs::remove(disk / "index.html");
    Result r = run(with, {drive()}, {"--index", "A:"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(with, {drive()}, {"--find", "*.*", "--json"});
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"Long File Name.txt\"").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"A newer letter.txt\"").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "index.html").size(), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(LongNamesE2E, DamagedLongNamesFileLoadsWithOneLine) {
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    write_file(with / "VOLKARTA.VKX", std::string(2048, '\x55'));
    Result r = run(with, {drive()}, {"--find", "*.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LONGFI~1 TXT"), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("Long names file"), std::string::npos) << r.out << r.err;
    // Indexing writes it anew; the long names are back, without the line.
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    r = run(with, {drive()}, {"--find", "*.TXT", "--json"});
    EXPECT_EQ(lines_with(r.out, "Long File Name.txt").size(), 1u) << r.out;
    EXPECT_EQ((r.out + r.err).find("Long names file"), std::string::npos) << r.err;
}

bool have(const char* tools) {
    return std::system((std::string("for t in ") + tools +
                        "; do command -v $t >/dev/null 2>&1 || exit 1; done")
                           .c_str()) == 0;
}

// The disks other programs make: a floppy image written by mtools with VFAT names, a CD-ROM image
// by genisoimage with Joliet and Rock Ridge names (and one with Rock Ridge only), a ZIP archive
// with paths. Each indexed with and without the long-names file.
TEST_F(LongNamesE2E, ImagesAndArchivesGiveTheirLongNames) {
    if (!have("mformat mcopy mmd genisoimage zip"))
        GTEST_SKIP() << "mtools, genisoimage or zip missing";
    fs::path src = fs::path(tmp.path()) / "src";
    fs::create_directories(src / "Project files");
    write_file(src / "Project files" / "Quarterly report.txt", "q\n");
    write_file(src / "index.html", "<html></html>\n");
    write_file(src / "Überblick.txt", "u\n");
    std::string s = shell_quote(src.string()), t = shell_quote(tmp.path());
    ASSERT_EQ(std::system(("cd " + t +
                           " && mformat -C -f 1440 -v FLOPPY -i f.img :: && "
                           "mmd -i f.img '::Project files' && mcopy -i f.img " +
                           s + "/index.html " + s + "/Überblick.txt :: && mcopy -i f.img " + s +
                           "/'Project files'/'Quarterly report.txt' '::Project files' && "
                           "genisoimage -quiet -J -R -V JOLIET -o jr.iso " +
                           s + " && genisoimage -quiet -R -V ROCKRIDGE -o rr.iso " + s + " && cd " +
                           s + " && zip -qr " + t + "/Site.zip .")
                              .c_str()),
              0);
    fs::create_directories(disk.parent_path() / "zipdisk");
    fs::rename(fs::path(tmp.path()) / "Site.zip", disk.parent_path() / "zipdisk" / "Site.zip");
    const std::vector<std::string> drives = {
        "VKADRIVE_A=" + (fs::path(tmp.path()) / "f.img").string(),
        "VKADRIVE_D=" + (fs::path(tmp.path()) / "jr.iso").string() + ":" +
            (fs::path(tmp.path()) / "rr.iso").string(),
        "VKADRIVE_E=" + (disk.parent_path() / "zipdisk").string()};
    std::vector<std::string> plain_env = drives, with_env = drives;
    plain_env.push_back("VKALONG=0");
    for (const char* letter : {"A:", "D:", "E:"}) {
        ASSERT_EQ(run(plain, plain_env, {"--index", letter}).status, 0) << letter;
        ASSERT_EQ(run(with, with_env, {"--index", letter}).status, 0) << letter;
    }
    EXPECT_EQ(read_file(plain / "VOLKARTA.DIR"), read_file(with / "VOLKARTA.DIR"));

    Result r = run(with, with_env, {"--search", "quarterly", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The floppy, both CDs and the archive member (with its path in the archive).
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"Quarterly report.txt\"").size(), 3u) << r.out;
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"./Project files/Quarterly report.txt\"").size() +
                  lines_with(r.out, "\"long_name\":\"Project files/Quarterly report.txt\"").size(),
              1u)
        << r.out;
    EXPECT_EQ(lines_with(r.out, "\"archive\":\"Site.zip\"").size(), 1u) << r.out;
    for (const char* disk_name : {"FLOPPY", "JOLIET", "ROCKRIDGE"})
        EXPECT_EQ(lines_with(r.out, std::string("\"disk\":\"") + disk_name + "\"").size(), 1u)
            << disk_name << r.out;
    // (zip, in the C locale of the test, keeps the name's bytes without saying they are UTF-8:
    // the archive's name is read in the PC's code page, as its format says.)
    r = run(with, with_env, {"--find", "Über*", "--json"});
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"Überblick.txt\"").size(), 3u) << r.out;
    EXPECT_EQ(run(plain, plain_env, {"--search", "quarterly"}).status, 1);
}

// A CD image records its times to the second: an odd second, which the DOS stamp cannot hold,
// comes out whole.
TEST_F(LongNamesE2E, CdImageTimesToTheSecond) {
    if (!have("genisoimage")) GTEST_SKIP() << "genisoimage missing";
    fs::path src = fs::path(tmp.path()) / "cdsrc";
    fs::create_directories(src);
    write_file(src / "ODD.TXT", "odd\n");
    const std::string iso = (fs::path(tmp.path()) / "times.iso").string();
    ASSERT_EQ(std::system(("TZ=UTC touch -d '2001-02-03 04:05:07' " +
                           shell_quote((src / "ODD.TXT").string()) +
                           " && TZ=UTC genisoimage -quiet -R -V TIMES -o " + shell_quote(iso) +
                           " " + shell_quote(src.string()))
                              .c_str()),
              0);
    std::vector<std::string> env = {"VKADRIVE_D=" + iso, "TZ=UTC"};
    ASSERT_EQ(run(with, env, {"--index", "D:"}).status, 0);
    Result r = run(with, env, {"--find", "ODD.TXT", "--json"});
    ASSERT_EQ(lines_with(r.out, "\"ODD.TXT\"").size(), 1u) << r.out;
    EXPECT_NE(r.out.find("\"modified\":\"2001-02-03T04:05:07\""), std::string::npos) << r.out;
    // Without the long-names file the DOS stamp's even second is all there is.
    env.push_back("VKALONG=0");
    ASSERT_EQ(run(plain, env, {"--index", "D:"}).status, 0);
    r = run(plain, env, {"--find", "ODD.TXT", "--json"});
    EXPECT_NE(r.out.find("\"modified\":\"2001-02-03T04:05:06\""), std::string::npos) << r.out;
}

// Members of the archive kinds beyond ZIP and LZH, made by their own tools, keep their whole
// names with their paths: found by a word of the long name, printed with --json, on their
// archive; without the long-names file the database file is the same.
TEST_F(LongNamesE2E, ArjSevenZipCabinetAndTarMembersGiveTheirLongNames) {
    if (!have("arj 7z gcab tar")) GTEST_SKIP() << "arj, 7z, gcab or tar missing";
    fs::path src = fs::path(tmp.path()) / "src";
    fs::path shelf = fs::path(tmp.path()) / "shelf";
    fs::create_directories(src / "Project files");
    fs::create_directories(shelf);
    const std::vector<std::string> kinds = {"arj", "7z", "cab", "tar"};
    for (const std::string& kind : kinds)
        write_file(src / "Project files" / ("Quarterly report in " + kind + ".txt"), kind + "\n");
    std::string s = shell_quote(src.string()), d = shell_quote(shelf.string());
    ASSERT_EQ(std::system(("cd " + s + " && arj a -r -y " + d +
                           "/Reports.arj 'Project files/Quarterly report in arj.txt' >/dev/null"
                           " && 7z a -bd " +
                           d +
                           "/Reports.7z 'Project files/Quarterly report in 7z.txt' >/dev/null"
                           " && gcab -c " +
                           d +
                           "/Reports.cab 'Project files/Quarterly report in cab.txt' >/dev/null"
                           " && tar cf " +
                           d + "/Reports.tar 'Project files/Quarterly report in tar.txt'")
                              .c_str()),
              0);
    std::vector<std::string> with_env = {"VKADRIVE_E=" + shelf.string()};
    std::vector<std::string> plain_env = {"VKADRIVE_E=" + shelf.string(), "VKALONG=0"};
    ASSERT_EQ(run(plain, plain_env, {"--index", "E:"}).status, 0);
    Result r = run(with, with_env, {"--index", "E:"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(plain / "VOLKARTA.DIR"), read_file(with / "VOLKARTA.DIR"));

    r = run(with, with_env, {"--search", "quarterly report", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        std::vector<std::string> found = lines_with(
            r.out, "\"long_name\":\"Project files/Quarterly report in " + kind + ".txt\"");
        ASSERT_EQ(found.size(), 1u) << r.out;
        EXPECT_NE(found[0].find("\"archive\":\"Reports." + kind + "\""), std::string::npos)
            << found[0];
    }
    EXPECT_EQ(run(plain, plain_env, {"--search", "quarterly"}).status, 1);
}

// A VFAT long name is taken only when its checksum matches the 8.3 entry after it: a DOS program
// that renamed the file left the long-name entries of the old name behind.
TEST_F(LongNamesE2E, VfatNameWithAWrongChecksumIsNotTaken) {
    if (!have("mformat mcopy")) GTEST_SKIP() << "mtools missing";
    fs::path image = fs::path(tmp.path()) / "f.img";
    write_file(fs::path(tmp.path()) / "Long File Name.txt", "x\n");
    write_file(fs::path(tmp.path()) / "Another long one.txt", "y\n");
    ASSERT_EQ(std::system(("cd " + shell_quote(tmp.path()) +
                           " && mformat -C -f 1440 -v FLOPPY -i f.img :: && mcopy -i f.img "
                           "'Long File Name.txt' 'Another long one.txt' ::")
                              .c_str()),
              0);
    // The root directory of a 1440K floppy starts at sector 19; the long-name entries of the
    // first file (attribute 0x0F) get another checksum.
    std::string bytes = read_file(image);
    size_t root = 19 * 512, changed = 0;
    for (size_t at = root; at < root + 224 * 32; at += 32) {
        if (bytes[at + 11] != 0x0F) {
            if (changed > 0) break;
            continue;
        }
        bytes[at + 13] = static_cast<char>(bytes[at + 13] ^ 0x5A);
        changed++;
    }
    ASSERT_GT(changed, 0u);
    write_file(image, bytes);
    ASSERT_EQ(run(with, {"VKADRIVE_A=" + image.string()}, {"--index", "A:"}).status, 0);
    Result r = run(with, {"VKADRIVE_A=" + image.string()}, {"--find", "*.TXT", "--json"});
    EXPECT_EQ(lines_with(r.out, "\"long_name\":null").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "\"long_name\":\"Another long one.txt\"").size(), 1u) << r.out;
}

// The menus' "Zippy text search" (option 11) finds a file by its long name; with VKANAMES=long
// the listing shows it.
TEST_F(LongNamesE2E, MenusTextSearchFindsLongNames) {
    ASSERT_EQ(run(with, {drive()}, {"--index", "A:"}).status, 0);
    for (bool long_names : {false, true}) {
        SCOPED_TRACE(long_names ? "VKANAMES=long" : "DOS layout");
        vt::SessionOptions options;
        options.argv = {VOLKARTA_BIN};
        options.cwd = with.string();
        options.env = {"VKAICNF=VOLKARTA.CNF", drive()};
        if (long_names) options.env.push_back("VKANAMES=long");
        vt::VtSession s(options);
        e2e::StartUp how;
        how.load = true;
        ASSERT_TRUE(e2e::reach_main_menu(s, how));
        s.type("p");
        ASSERT_TRUE(s.wait_for_text("File/volume listing Menu"));
        s.type("z");
        ASSERT_TRUE(s.wait_for_text("Search string: "));
        s.type("report for\r\r");
        ASSERT_TRUE(s.wait_for_text("Hit any key to return to menu..."));
        std::string screen = s.screen_text();
        EXPECT_NE(screen.find(long_names ? "Report for 2026.doc" : "REPORT~1 DOC"),
                  std::string::npos)
            << screen;
        EXPECT_EQ(screen.find("LONGFI~1"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Long File Name"), std::string::npos) << screen;
    }
}

} // namespace
