// The save operation with the real runs on a package made in the test: the repaired package
// opens, the preview holds the text, the images are the package's bytes under their base names
// whatever path the package gave them, nothing is written outside the target folder, and a saved
// preview opened in a browser reaches nothing, whatever markup the part's text holds.
#include "tests/save/save_helpers.h"

#include "container/zip_writer.h"
#include "platform/core/application.h"
#include "platform/core/text.h"
#include "tests/support/full_disk.h"
#include "tests/support/python_docx.h"
#include "wizard/app/file_names.h"
#include "wizard/save/save_operation.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace savetest;
using save::Outcome;

namespace {

QByteArray pngBytes(QRgb colour)
{
    // Encodes a 4 by 3 image of one colour as PNG bytes in memory, so each test image's content
    // can be told apart from the others by its bytes alone.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The return value of save is not checked; the caller gets whatever bytes the buffer received.
    image.save(&buffer, "PNG");
    return bytes;
}

// A package of `entries` (name in the package, bytes), written with the program's ZIP writer.
void writePackage(const fs::path& package, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // ZipWriterAddFile takes a file path, so each entry's bytes are first written to a file in
    // this folder; the folder lives until the function returns, after ZipWriterClose.
    testsupport::TempDir parts;
    ZipWriterHandle* handle = ZipWriterCreate(platform::fromFileName(package.string()));
    ASSERT_NE(handle, nullptr);
    // Part files are numbered 0, 1, 2 and so on rather than named after the entry, so names such
    // as "word/media/../../../../escape.png" or two entries called dup.png never touch or clash on
    // the disk; that entry is written as file "3".
    int n = 0;
    for (const auto& [name, bytes] : entries) {
        const fs::path part = parts.path() / std::to_string(n++);
        testsupport::writeFile(part, bytes);
        // The entry name is passed through QString to UTF-16 unchanged, so backslashes, ".." steps
        // and a leading slash go into the package exactly as given; ASSERT in a void function
        // returns at the first failing entry.
        ASSERT_EQ(ZipWriterAddFile(QString::fromStdString(name).toStdU16String(), part.u16string(), handle), ZW_OK)
            << name;
    }
    // The package is only complete once the close succeeds; a failure here stops the test before
    // any save reads a half-written package.
    ASSERT_EQ(ZipWriterClose(handle), ZW_OK);
}

// The main part is declared macro-enabled to match the .docm name, and png and jpeg get default
// content types so media entries need no overrides.
const std::string kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
    R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.ms-word.document.macroEnabled.main+xml"/>)"
    R"(</Types>)";
// The single package relationship points the office document at word/document.xml, the part every
// crafted package here uses for text.
const std::string kRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";
// Two paragraphs, each with a w:rsidR attribute; one test later rewrites or strips those
// attributes to make paragraphs the recovery cannot find.
const std::string kDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
    R"(<w:p w:rsidR="00A10001"><w:r><w:t>First saved paragraph</w:t></w:r></w:p>)"
    R"(<w:p w:rsidR="00A10002"><w:r><w:t>Second saved paragraph</w:t></w:r></w:p>)"
    R"(<w:sectPr/></w:body></w:document>)";

// Runs the docx open script under the Python that has python-docx, with stderr merged into the
// output; the test compares the result with the paragraph texts joined by '|', so on a non-zero
// exit the output gets a prefix that makes that comparison fail and shows the error.
std::string pythonDocxText(const fs::path& package)
{
    int status = 0;
    const std::string out = testsupport::commandOutput(testsupport::pythonWithDocx() + " " +
                                                           testsupport::shellQuoted(testsupport::kDocxOpenScript) +
                                                           " " + testsupport::shellQuoted(package) + " 2>&1",
                                                       status);
    return status == 0 ? out : "python-docx failed: " + out;
}

bool haveDocx()
{
    // An empty interpreter command means no Python with python-docx was found.
    return !testsupport::pythonWithDocx().empty();
}

// A web server on a loopback port that answers every request with an empty page and keeps the
// first line of each request it was sent.
class LoopbackServer {
public:
    LoopbackServer()
    {
        // The port in the address stays 0, so bind lets the kernel pick a free loopback port,
        // which getsockname then reads back into the same structure.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failing step returns with m_port still 0 and no thread started; the browser test
        // checks the port before using the server.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 16) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // The thread starts last, after m_port is known, so serve only runs on a listening socket.
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        // serve polls with a 50 ms timeout, so it sees the flag within that time, or after at most
        // a 2 second wait on a client still sending.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        // The socket is closed only after the thread has joined, so serve never polls a closed
        // descriptor.
        if (m_socket >= 0)
            ::close(m_socket);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Returns a copy taken under the lock, since the server thread may append while a test reads.
    std::vector<std::string> requests()
    {
        const std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    // Accepts one connection at a time, reads until the blank line that ends the headers, until
    // the peer closes or until 2 seconds pass without data, records the request line (empty if
    // nothing came) and answers at once.
    void serve()
    {
        while (!m_stop) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[4096];
            pollfd data{client, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && ::poll(&data, 1, 2000) > 0) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            {
                const std::lock_guard lock(m_lock);
                // Keeps only the request line: "GET /refresh HTTP/1.1\r\nHost: ..." is stored as
                // "GET /refresh HTTP/1.1"; with no "\r\n" found, npos keeps the whole text.
                m_requests.push_back(request.substr(0, request.find("\r\n")));
            }
            // An HTTP/1.0 answer with a zero length and a closed connection lets the browser
            // finish each load immediately, so one page can make several requests within its time
            // budget.
            const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
            (void)!::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }

    // -1 until the socket call succeeds; the destructor closes it only when set.
    int m_socket = -1;
    // 0 means the server is not listening.
    int m_port = 0;
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_requests between the server thread and requests().
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

// The browser test is skipped when this file is not executable.
const char* const kChromium = "/usr/bin/chromium";

// Opens `page` in a headless Chromium as a user would open a saved file, lets its timers run for
// `seconds` of page time, and returns the page as Chromium then holds it.
std::string openInChromium(const fs::path& page, const fs::path& profile, int seconds)
{
    // timeout stops Chromium after 120 seconds; the virtual time budget is in milliseconds, so 3
    // seconds gives 3000, enough for a refresh with a 0 second delay and for scripts to run; every
    // call gets its own profile folder so two openings share no state.
    int status = 0;
    const std::string dom =
        testsupport::commandOutput("/usr/bin/timeout 120 " + std::string(kChromium) +
                                       " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" +
                                       profile.string() + "' --virtual-time-budget=" + std::to_string(seconds * 1000) +
                                       " --dump-dom 'file://" + page.string() + "' 2>/dev/null",
                                   status);
    // A failed run still returns text, with the status prefixed, so a following find on the DOM
    // fails and prints what Chromium wrote.
    return status == 0 ? dom : "chromium failed (" + std::to_string(status) + "): " + dom;
}

// Each test gets fresh work, sources and target folders; the constructor creates the work folder
// sRecDocmTmp and the target folder out before any save.
class SaveRunsTest : public ::testing::Test {
protected:
    SaveRunsTest()
    {
        fs::create_directories(work.path() / "sRecDocmTmp");
        fs::create_directories(targetDir());
        // The flag is set to 1 before any save and passed by reference to every SaveRecoveredFiles
        // call.
        app.m_bProcessRunning = 1;
    }
    // The target is a subfolder, so a listing of target.path() names entries "out/..." and also
    // shows anything written beside out.
    fs::path targetDir() const { return target.path() / "out"; }

    // Converts the paths with q and forwards, so tests can list sources either as paths or as
    // ready QStrings.
    save::SaveSummary runSave(const std::vector<fs::path>& paths, int mode, const container::ExtractLimits& limits = {})
    {
        QStringList sources;
        for (const fs::path& path : paths)
            sources.append(q(path));
        return runSave(sources, mode, limits);
    }
    save::SaveSummary runSave(const QStringList& sources, int mode, const container::ExtractLimits& limits = {})
    {
        save::SaveRequest request;
        request.extractLimits = limits;
        request.sources = sources;
        request.recoveryMode = mode;
        // The trailing slash is part of the work folder text, and the expected "ran out of room"
        // reasons are built the same way.
        request.workFolder = q(work.path() / "sRecDocmTmp") + u'/';
        // The target folder is opened on every call, after the test has recreated out, so each
        // save writes into an empty folder.
        const save::TargetFolder folder = save::TargetFolder::open(q(targetDir()), request.workFolder);
        // RecoveryRunFor picks the run for the mode; the shared progress recorder and the
        // application flag go with every save.
        return save::SaveRecoveredFiles(request, folder, save::RecoveryRunFor(mode), progress, app.m_bProcessRunning);
    }

    platform::PlainApplication app;
    testsupport::TempDir work, sources, target;
    RecordingProgress progress;
};

} // namespace

TEST_F(SaveRunsTest, ACraftedPackageInBothModesGivesAFileThatOpensAndItsImagesUnderTheirBaseNamesOnly)
{
    // Three colours give three distinct byte strings; red and green each appear twice among the
    // entries below.
    const std::string red = pngBytes(qRgb(255, 0, 0)).toStdString();
    const std::string green = pngBytes(qRgb(0, 255, 0)).toStdString();
    const std::string blue = pngBytes(qRgb(0, 0, 255)).toStdString();
    const fs::path package = sources.path() / "crafted.docm";
    writePackage(package, {
                              {"[Content_Types].xml", kContentTypes},
                              {"_rels/.rels", kRels},
                              {"word/document.xml", kDocument},
                              {"word/media/../../../../escape.png", red},
                              {"word\\media\\..\\back.png", green},
                              {"/abs/olute.png", blue},
                              {"word/media/dup.png", red},
                              {"word/embeddings/dup.png", green},
                          });
    const std::string packageBytes = testsupport::readFile(package);
    // Each entry's base name is expected: "word/media/../../../../escape.png" gives escape.png,
    // "word\\media\\..\\back.png" gives back.png with backslashes taken as separators,
    // "/abs/olute.png" gives olute.png, and the second dup.png becomes "dup (2).png".
    const std::multiset<std::pair<std::string, std::string>> expectedImages = {
        {"escape.png", red}, {"back.png", green}, {"olute.png", blue}, {"dup.png", red}, {"dup (2).png", green}};

    for (const int mode : {MODE_ADVANCED, MODE_STANDARD}) {
        // The target is emptied for each mode so the listing holds only that mode's results.
        fs::remove_all(targetDir());
        fs::create_directories(targetDir());
        const save::SaveSummary summary = runSave({package}, mode);
        ASSERT_EQ(summary.savedCount(), 1) << save::SummaryText(summary).toStdString();
        const auto saved = listing(target.path());
        std::multiset<std::pair<std::string, std::string>> images;
        for (const auto& [name, bytes] : saved) {
            // rfind with position 0 is a prefix test; entries ending in '/' are folders and are
            // skipped.
            if (name.rfind("out/crafted images/", 0) == 0 && name.back() != '/')
                images.insert({name.substr(std::string("out/crafted images/").size()), bytes});
        }
        // The two images called dup.png may come in either order; their names do not.
        std::multiset<std::string> names, expectedNames;
        std::multiset<std::string> contents, expectedContents;
        for (const auto& [name, bytes] : images) {
            names.insert(name);
            contents.insert(bytes);
        }
        for (const auto& [name, bytes] : expectedImages) {
            expectedNames.insert(name);
            expectedContents.insert(bytes);
        }
        EXPECT_EQ(names, expectedNames) << "mode " << mode;
        EXPECT_EQ(contents, expectedContents) << "mode " << mode << ": the images are the package's bytes";
        // The three are "out/", the result file and "out/crafted images/"; with five images that
        // makes 8, and any extra entry under the target, such as one reached through a ".." name,
        // raises the count.
        EXPECT_EQ(saved.size(), 3 + images.size()) << "out/, the file, the images folder and nothing else";
        // The source is compared with the bytes read before the first save, so neither mode may
        // have changed it.
        EXPECT_EQ(testsupport::readFile(package), packageBytes) << "the source is never written";
        // The work folder must be empty after each save, whatever the mode.
        EXPECT_TRUE(fs::is_empty(work.path() / "sRecDocmTmp"));

        if (mode == MODE_ADVANCED) {
            ASSERT_EQ(saved.count("out/crafted (repaired).docm"), 1u);
            // An ASSERT rather than a skip, so a machine without python-docx fails instead of
            // passing without checking the repaired file.
            ASSERT_TRUE(haveDocx()) << "python-docx (Debian python3-docx) is not installed; "
                                       "scripts/install-deps.sh installs it";
            EXPECT_EQ(pythonDocxText(targetDir() / "crafted (repaired).docm"),
                      "First saved paragraph|Second saved paragraph\n");
        } else {
            // Standard mode writes an HTML preview in place of a repaired package.
            ASSERT_EQ(saved.count("out/crafted (recovered).html"), 1u);
            const std::string html = saved.at("out/crafted (recovered).html");
            EXPECT_NE(html.find("First saved paragraph"), std::string::npos);
            EXPECT_NE(html.find("Second saved paragraph"), std::string::npos);
        }
    }
}

// A file name that is no UTF-8 (as the folder search lists it) is recovered like any other, and
// its results are named after the name's own bytes.
TEST_F(SaveRunsTest, ASourceWhoseNameIsNoUtf8IsSavedUnderItsOwnBytes)
{
    // 0xE9 alone and 0xFF are not valid UTF-8, so the name cannot round-trip through an ordinary
    // UTF-8 conversion.
    const std::string name = "caf\xE9 \xFF";
    const fs::path package = sources.path() / (name + ".docm");
    writePackage(package, {{"[Content_Types].xml", kContentTypes},
                           {"_rels/.rels", kRels},
                           {"word/document.xml", kDocument},
                           {"word/media/a.png", pngBytes(qRgb(255, 0, 0)).toStdString()}});
    // The source is given as decodeFileName makes it from the raw path bytes, and the results must
    // carry those bytes back, so the listing keys below are the raw name plus each suffix.
    const QString source = wizard::decodeFileName(QByteArray::fromStdString(package.string()));
    for (const auto& [mode, result] :
         {std::pair{MODE_ADVANCED, name + " (repaired).docm"}, std::pair{MODE_STANDARD, name + " (recovered).html"}}) {
        SCOPED_TRACE(mode);
        fs::remove_all(targetDir());
        fs::create_directories(targetDir());
        const save::SaveSummary summary = runSave(QStringList{source}, mode);
        ASSERT_EQ(summary.savedCount(), 1) << save::SummaryText(summary).toStdString();
        // Listed from targetDir itself, so keys have no "out/" prefix and the count is 3 with no
        // folder entry for out.
        const auto saved = listing(targetDir());
        EXPECT_EQ(saved.count(result), 1u);
        EXPECT_EQ(saved.count(name + " images/a.png"), 1u);
        EXPECT_EQ(saved.size(), 3u) << "the file, the images folder and its picture";
    }
}

// A crafted part whose run texts hold markup that would refresh the page to another address,
// load from elsewhere, submit a form or change the page's base: the saved preview shows that
// markup as text, and opened in a browser it sends nothing anywhere. The same page with the
// markup left as it stood does reach the server, which shows that the check can see a request.
TEST_F(SaveRunsTest, ASavedPreviewOpenedInABrowserReachesNothing)
{
    if (::access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "Chromium (Debian chromium) is not installed";
    LoopbackServer server;
    // A port of 0 means the server never started listening, and an empty request list would then
    // prove nothing.
    ASSERT_NE(server.port(), 0);
    const std::string at = server.address();
    // Each element aims at its own path on the server, so a logged request line names the element
    // that made it; the relative picture.png would load through the base address.
    const std::string markup = "<meta http-equiv=\"refresh\" content=\"0;url=" + at + "/refresh\">" + "<base href=\"" +
                               at + "/base/\"><img src=\"picture.png\">" + "<img src=\"" + at +
                               "/img\"><link rel=\"stylesheet\" href=\"" + at + "/css\"><iframe src=\"" + at +
                               "/frame\"></iframe><script>fetch('" + at + "/script')</script>" + "<form action=\"" +
                               at + "/form\"><input type=\"submit\" value=\"OK\"></form>" + "<a href=\"" + at +
                               "/link\" style=\"position:fixed;inset:0\">link</a>";
    // The markup goes into a paragraph and into a table cell, so both places the preview writes
    // text are covered.
    const std::string document =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        R"(<w:p w:rsidR="00A10001"><w:r><w:t>Visible text )" +
        markup + R"(</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p w:rsidR="00A10002"><w:r><w:t>)" + markup +
        R"(</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr/></w:body></w:document>)";
    const fs::path package = sources.path() / "hostile.docm";
    writePackage(package,
                 {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels}, {"word/document.xml", document}});
    const save::SaveSummary summary = runSave({package}, MODE_STANDARD);
    ASSERT_EQ(summary.savedCount(), 1) << save::SummaryText(summary).toStdString();
    const fs::path saved = targetDir() / "hostile (recovered).html";
    const std::string html = testsupport::readFile(saved);
    // The raw refresh tag must be absent and its escaped form present, and the page must still
    // declare its own UTF-8 charset.
    EXPECT_EQ(html.find("<meta http-equiv=\"refresh\""), std::string::npos);
    EXPECT_NE(html.find("&lt;meta http-equiv=\"refresh\""), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);

    testsupport::TempDir profile;
    // Each opening gets its own profile folder, "saved" here and "control" below.
    const std::string dom = openInChromium(saved, profile.path() / "saved", 3);
    // Chromium serializes text nodes with '<' as &lt;, so finding this shows the markup arrived as
    // text after the visible words.
    EXPECT_NE(dom.find("Visible text &lt;meta http-equiv"), std::string::npos) << dom;
    // Nothing logged before the control page opens, so any request here came from the saved
    // preview.
    EXPECT_EQ(server.requests(), std::vector<std::string>{}) << "the saved preview sent requests";

    // The markup as the part held it, written into the page unescaped.
    std::string unescaped = html;
    // Only &lt; and &gt; are turned back; the search resumes at the replaced position, which now
    // holds a single character.
    for (const auto& [entity, character] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}}) {
        for (std::size_t k = unescaped.find(entity); k != std::string::npos; k = unescaped.find(entity, k))
            unescaped.replace(k, entity.size(), character);
    }
    // The control page is written beside out, not inside it, and is never part of a save listing.
    const fs::path control = target.path() / "control.html";
    testsupport::writeFile(control, unescaped);
    (void)openInChromium(control, profile.path() / "control", 3);
    const std::vector<std::string> requests = server.requests();
    // The refresh has a 0 second delay, so its request line is the one the control page must
    // produce; the other elements are not checked.
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "GET /refresh HTTP/1.1") != requests.end())
        << "the check saw no request from the page with the markup as it stood";
}

TEST_F(SaveRunsTest, SourcesThatAreMissingOrHoldNoDocumentFailWithTheirReasonAndTheOthersAreSaved)
{
    // Five sources in a fixed order: a package without document part or relationships, a good one,
    // a path that does not exist, 5000 bytes that are no package, and a folder with a .docm name.
    const fs::path good = sources.path() / "good.docm";
    writePackage(good,
                 {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels}, {"word/document.xml", kDocument}});
    const fs::path noDocument = sources.path() / "no document.docm";
    writePackage(noDocument, {{"[Content_Types].xml", kContentTypes}, {"word/media/a.png", "png"}});
    const fs::path notAPackage = sources.path() / "noise.docm";
    testsupport::writeFile(notAPackage, std::string(5000, '\x7f'));
    const fs::path folder = sources.path() / "folder.docm";
    fs::create_directories(folder);
    for (const int mode : {MODE_ADVANCED, MODE_STANDARD}) {
        fs::remove_all(targetDir());
        fs::create_directories(targetDir());
        const save::SaveSummary summary =
            runSave({noDocument, good, sources.path() / "gone.docm", notAPackage, folder}, mode);
        // Results come back in the order the sources were given, one for each, and each reason
        // below matches its position.
        ASSERT_EQ(summary.results.size(), 5u);
        EXPECT_EQ(summary.results[0].outcome, Outcome::NoDocumentPart) << mode;
        EXPECT_EQ(summary.results[1].outcome, Outcome::Saved) << mode;
        EXPECT_EQ(summary.results[2].outcome, Outcome::Missing) << mode;
        // Bytes that are no package get the same outcome and wording as a package with no document
        // part.
        EXPECT_EQ(summary.results[3].outcome, Outcome::NoDocumentPart) << mode;
        // A folder counts as Missing, but its reason in the notice says it is a folder.
        EXPECT_EQ(summary.results[4].outcome, Outcome::Missing) << mode;
        // The good package holds no media, so its single result file is the only entry.
        EXPECT_EQ(listing(targetDir()).size(), 1u) << mode << ": only the good source's file";
        const QString s = q(sources.path());
        // The notice lists each failed source by the path as given, in request order, one per
        // line, with no line break after the last.
        EXPECT_EQ(save::SummaryText(summary),
                  "Files saved: 1 of 5, in the folder \"" + q(targetDir()) + "\".\n\nNot saved:\n" + s +
                      "/no document.docm: no document text could be found in the damaged file.\n" + s +
                      "/gone.docm: the file does not exist.\n" + s +
                      "/noise.docm: no document text could be found in the damaged file.\n" + s +
                      "/folder.docm: the file cannot be read (it is a folder).");
    }
}

// A package whose unpack a limit cuts short, or whose work files fill the disk, is not saved,
// and the end notice says why; the decoder's allowance for damaged data is no failure.
TEST_F(SaveRunsTest, AnUnpackCutShortOrAFullWorkDiskFailsWithItsReasonAndTheOthersAreSaved)
{
    const fs::path good = sources.path() / "good.docm";
    writePackage(good,
                 {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels}, {"word/document.xml", kDocument}});
    // A large document part in a small package: 4,000 paragraphs unpack to some 400 KB.
    std::string paragraphs;
    for (int i = 0; i < 4000; ++i)
        paragraphs += R"(<w:p w:rsidR="00A10001"><w:r><w:t>Paragraph of the large document</w:t></w:r></w:p>)";
    std::string largeDocument = kDocument;
    // The paragraphs go before <w:sectPr/>, inside the body, so the part stays a document with
    // about 4,000 extra paragraphs.
    largeDocument.insert(largeDocument.find("<w:sectPr/>"), paragraphs);
    const fs::path large = sources.path() / "large.docm";
    writePackage(
        large, {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels}, {"word/document.xml", largeDocument}});
    // Built as runSave builds it, trailing slash included, so it matches the reason text.
    const QString workFolder = q(work.path() / "sRecDocmTmp") + u'/';

    container::ExtractLimits budget; // 100 KB for every package: the large part passes it
    // With the factor at 0 the budget the test counts on is the 100 KB minimum; the large part's
    // roughly 400 KB goes past it and the small good part does not.
    budget.archiveSizeFactor = 0;
    budget.minOutputBudget = 100 * 1024;
    container::ExtractLimits floor;
    // The largest 64-bit value, so no disk ever has that much free and both packages fail with
    // NoRoom.
    floor.minFreeBytes = ~std::uint64_t{0};
    // Each case pairs a limit with the outcome expected for each package and the reason the notice
    // must give for the large one.
    const struct {
        const char* name;
        container::ExtractLimits limits;
        Outcome large, good;
        QString reason;
    } cases[] = {
        {"output budget", budget, Outcome::TooLarge, Outcome::Saved,
         "it unpacks to more data than is allowed for a file of its size"},
        {"free-space floor", floor, Outcome::NoRoom, Outcome::NoRoom,
         "the disk that holds the work folder \"" + workFolder + "\" ran out of room"},
    };
    for (const auto& c : cases) {
        for (const int mode : {MODE_ADVANCED, MODE_STANDARD}) {
            fs::remove_all(targetDir());
            fs::create_directories(targetDir());
            const save::SaveSummary summary = runSave({large, good}, mode, c.limits);
            ASSERT_EQ(summary.results.size(), 2u);
            EXPECT_EQ(summary.results[0].outcome, c.large) << c.name << " " << mode;
            EXPECT_EQ(summary.results[1].outcome, c.good) << c.name << " " << mode;
            // The notice holds the path, a colon, the reason and a full stop.
            EXPECT_TRUE(save::SummaryText(summary).contains(q(large) + ": " + c.reason + "."))
                << save::SummaryText(summary).toStdString();
            // Under the budget only the good package leaves a file; under the floor nothing is
            // written.
            EXPECT_EQ(listing(targetDir()).size(), c.good == Outcome::Saved ? 1u : 0u) << c.name << " " << mode;
            // The work folder is emptied even when a save fails.
            EXPECT_TRUE(fs::is_empty(work.path() / "sRecDocmTmp"));
        }
    }

    // A real full disk under the work folder: a small file system, where one may be mounted.
    const fs::path mounted = work.path() / "sRecDocmTmp";
    // Mounting needs root; a 128 KB tmpfs over the work folder is smaller than the large part
    // unpacked, so the unpack really runs out of room there.
    if (geteuid() != 0 || mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no small file system to fill";
    for (const int mode : {MODE_ADVANCED, MODE_STANDARD}) {
        const save::SaveSummary full = runSave({large}, mode);
        // With one source the notice takes the single-file form, naming the file in quotes rather
        // than listing it.
        EXPECT_EQ(save::SummaryText(full), "The file \"" + q(large) +
                                               "\" was not saved: the disk that holds the work folder \"" + workFolder +
                                               "\" ran out of room.")
            << mode;
        // Even after running out of room, nothing is left on the small file system.
        EXPECT_TRUE(fs::is_empty(mounted)) << mode;
    }
    // Reached in every case, since only EXPECTs precede it in the loop, so the mount is removed
    // before the fixture deletes the folder.
    umount(mounted.c_str());
}

namespace {

// The page of a source's run as the save gives it, with the work folder's disk made full when the
// run begins `fillAt`.
class FillingPage : public runs::PageOperations {
public:
    FillingPage(runs::PageOperations& page, testsupport::FullDisk& disk, runs::RunStep fillAt)
        : m_page(page), m_disk(disk), m_fillAt(fillAt)
    {
    }
    void showStatus(bool show) override { m_page.showStatus(show); }
    void setStatus(const QString& text) override { m_page.setStatus(text); }
    void showNext(bool show) override { m_page.showNext(show); }
    void showStop(bool show) override { m_page.showStop(show); }
    void showBar(bool show) override { m_page.showBar(show); }
    void setBarRange(int lower, int upper) override { m_page.setBarRange(lower, upper); }
    void setBarPos(int position) override { m_page.setBarPos(position); }
    QString addThumbnail(const QImage& thumbnail) override { return m_page.addThumbnail(thumbnail); }
    bool showsThumbnails() const override { return m_page.showsThumbnails(); }
    void navigate(const QString& path) override { m_page.navigate(path); }
    void appendLog(const QString& line) override { m_page.appendLog(line); }
    void notice(const QString& text) override { m_page.notice(text); }
    platform::HWND progressTarget() override { return m_page.progressTarget(); }
    // The wrapped page sees the step first; only then is the disk filled, so everything the step
    // writes meets a full disk.
    void stepStarted(runs::RunStep step) override
    {
        m_page.stepStarted(step);
        if (step == m_fillAt)
            m_disk.fill();
    }

private:
    // References, so the page and the disk must outlive the run that uses this wrapper.
    runs::PageOperations& m_page;
    testsupport::FullDisk& m_disk;
    runs::RunStep m_fillAt;
};

} // namespace

// The work folder's disk runs full while the run writes the preview (Standard) or the rebuilt
// part (Advanced): the source is not saved, and the end notice says that the disk ran out of room.
TEST_F(SaveRunsTest, AFullWorkDiskWhileTheRunWritesItsResultIsNamedInTheNotice)
{
    const fs::path package = sources.path() / "document.docm";
    writePackage(package,
                 {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels}, {"word/document.xml", kDocument}});
    const QString workFolder = q(work.path() / "sRecDocmTmp") + u'/';
    for (const int mode : {MODE_STANDARD, MODE_ADVANCED}) {
        // A fresh disk for each mode, made with 4 << 20, that is 4,194,304.
        testsupport::FullDisk disk(work.path() / "sRecDocmTmp", 4 << 20);
        // Standard fills the disk when the Write step starts, Advanced when the Extract step
        // starts.
        const runs::RunStep fillAt = mode == MODE_STANDARD ? runs::RunStep::Write : runs::RunStep::Extract;
        save::SaveRequest request;
        request.sources = {q(package)};
        request.recoveryMode = mode;
        request.workFolder = workFolder;
        const save::TargetFolder folder = save::TargetFolder::open(q(targetDir()), request.workFolder);
        // Wraps the mode's own run: copies the context, points it at a FillingPage on the stack
        // and runs the real recovery with it, so the page lives for the whole run.
        const save::RecoveryRun run = [&](const runs::RunContext& context) {
            FillingPage page(*context.page, disk, fillAt);
            runs::RunContext filling = context;
            filling.page = &page;
            return save::RecoveryRunFor(mode)(filling);
        };
        const save::SaveSummary summary =
            save::SaveRecoveredFiles(request, folder, run, progress, app.m_bProcessRunning);
        // Where FullDisk could mount a disk the reason is the ran-out-of-room text; otherwise the
        // failure carries EFBIG's system message, "File too large".
        const QString reason = disk.mounted()
                                   ? "the disk that holds the work folder \"" + workFolder + "\" ran out of room"
                                   : QString("the repair failed (File too large)");
        EXPECT_EQ(save::SummaryText(summary), "The file \"" + q(package) + "\" was not saved: " + reason + ".") << mode;
        // A failed run leaves nothing in the target folder.
        EXPECT_TRUE(listing(targetDir()).empty()) << mode;
    }
}

// Sources whose document part holds text in paragraphs that the recovery cannot find are saved,
// but the end notice names them as saved without text, apart from the files recovered.
TEST_F(SaveRunsTest, SourcesWhoseParagraphsCannotBeFoundAreNamedAsSavedWithoutText)
{
    std::string paraId = kDocument;
    // 13 is the length of "<w:p w:rsidR="; the replacement no longer contains that text, so each
    // paragraph is changed once and the loop ends.
    for (std::size_t at; (at = paraId.find("<w:p w:rsidR=")) != std::string::npos;)
        paraId.replace(at, 13, "<w:p w14:paraId=\"1A2B3C4D\" w:rsidR=");
    std::string bare = kDocument;
    // Both values, 00A10001 and 00A10002, have the same length, so one erase length removes either
    // attribute with its leading space.
    for (std::size_t at; (at = bare.find(" w:rsidR=\"00A1000")) != std::string::npos;)
        bare.erase(at, std::string(" w:rsidR=\"00A10001\"").size());
    ASSERT_EQ(bare.find("rsidR"), std::string::npos);
    // Writes a package that differs from the good one only in the document part given.
    const auto package = [&](const char* name, const std::string& document) {
        const fs::path path = sources.path() / name;
        writePackage(path,
                     {{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels}, {"word/document.xml", document}});
        return path;
    };
    const fs::path good = package("good.docm", kDocument);
    const fs::path later = package("later Word.docm", paraId);
    const fs::path other = package("other producer.docm", bare);
    const QString s = q(sources.path());
    for (const int mode : {MODE_ADVANCED, MODE_STANDARD}) {
        fs::remove_all(targetDir());
        fs::create_directories(targetDir());
        // Two sources without findable paragraphs, a good one and a missing path, to show the
        // three groups of the notice together.
        const save::SaveSummary summary = runSave({later, good, other, sources.path() / "gone.docm"}, mode);
        // Sources saved without text still count as saved: the good one plus the two others make
        // 3.
        EXPECT_EQ(summary.savedCount(), 3) << mode;
        EXPECT_EQ(save::SummaryText(summary),
                  "Files saved: 3 of 4, 2 of them without text, in the folder \"" + q(targetDir()) +
                      "\".\n\nSaved without text:\n" + s +
                      "/later Word.docm: no paragraph could be recovered from it.\n" + s +
                      "/other producer.docm: no paragraph could be recovered from it.\n\nNot saved:\n" + s +
                      "/gone.docm: the file does not exist.")
            << mode;

        // With the one source again the notice takes the single-file form and names the saved
        // file.
        fs::remove_all(targetDir());
        fs::create_directories(targetDir());
        const QString name = mode == MODE_ADVANCED ? "later Word (repaired).docm" : "later Word (recovered).html";
        EXPECT_EQ(save::SummaryText(runSave({later}, mode)),
                  "The file \"" + q(later) + "\" was saved as \"" + q(targetDir()) + "/" + name +
                      "\" without text: no paragraph could be recovered from it.")
            << mode;
    }
}

// The same package listed more than once (by one path, through a hard link, as a copy of the
// same name elsewhere) gives every copy its own results, in parallel exactly as one by one.
TEST_F(SaveRunsTest, IdenticalSourcesGiveTheSameResultsInParallelAsOneByOne)
{
    const fs::path package = sources.path() / "same.docm";
    writePackage(package, {{"[Content_Types].xml", kContentTypes},
                           {"_rels/.rels", kRels},
                           {"word/document.xml", kDocument},
                           {"word/media/image1.png", pngBytes(qRgb(10, 20, 30)).toStdString()},
                           {"word/media/image2.png", pngBytes(qRgb(30, 20, 10)).toStdString()}});
    fs::create_directories(sources.path() / "elsewhere");
    // A copy with the same name in another folder and a hard link to the same bytes under another
    // name.
    fs::copy_file(package, sources.path() / "elsewhere" / "same.docm");
    fs::create_hard_link(package, sources.path() / "linked.docm");
    // The package itself appears three times, at the first, second and last places.
    const std::vector<fs::path> list = {package, package, sources.path() / "elsewhere" / "same.docm",
                                        sources.path() / "linked.docm", package};
    for (const int mode : {MODE_ADVANCED, MODE_STANDARD}) {
        // Index 0 holds the one-thread save, index 1 the eight-thread save.
        std::map<std::string, std::string> saved[2];
        QString notices[2];
        for (const int threads : {1, 8}) {
            fs::remove_all(targetDir());
            fs::create_directories(targetDir());
            save::SaveRequest request;
            for (const fs::path& path : list)
                request.sources.append(q(path));
            request.recoveryMode = mode;
            request.workFolder = q(work.path() / "sRecDocmTmp") + u'/';
            // The same request is run with 1 and with 8 threads, and both results must match.
            request.threads = threads;
            const save::TargetFolder folder = save::TargetFolder::open(q(targetDir()), request.workFolder);
            const save::SaveSummary summary =
                save::SaveRecoveredFiles(request, folder, save::RecoveryRunFor(mode), progress, app.m_bProcessRunning);
            EXPECT_EQ(summary.savedCount(), 5)
                << mode << " " << threads << ": " << save::SummaryText(summary).toStdString();
            // A package holds the times of its entries, which may differ by a second between
            // the two saves: packages are compared by their names and sizes.
            auto files = listing(targetDir());
            for (auto& [name, bytes] : files) {
                if (name.ends_with(".docm"))
                    bytes = std::to_string(bytes.size()) + " bytes";
            }
            saved[threads == 1 ? 0 : 1] = files;
            notices[threads == 1 ? 0 : 1] = save::SummaryText(summary);
        }
        EXPECT_EQ(saved[1], saved[0]) << mode;
        EXPECT_EQ(notices[1], notices[0]) << mode;
        // Five sources, each with a file, an images folder and two images, make 20 entries; since
        // the listing is keyed by name, sources with the same name must get distinct result names
        // for the count to reach 20.
        EXPECT_EQ(saved[0].size(), 5u * 4) << mode << ": a file and a folder of two images each";
    }
}
